// The yardstick of the page's "cvui" fetch: the same page and the same 20 MB body, served by the
// browser engine's own custom-scheme interface straight from memory, with nothing of ours in the
// path (no resource handler, no stream of ours, no page bridge). It prints "cv-fetch-rate <B/s>"
// once the page has measured, or exits 1 after 120 s.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr gsize kFileBytes = 20u << 20;

// One measuring page, the program's fetch page with the result in the title.
const char kPage[] = R"(<!DOCTYPE html><title>fetch</title><script>
  var rounds = 6, rates = [];
  function once() {
    var start = performance.now();
    return fetch('cvui://default/big.bin', {cache: 'no-store'}).then(function (r) { return r.arrayBuffer(); })
      .then(function (b) {
        var seconds = (performance.now() - start) / 1000;
        if (b.byteLength !== 20 * 1024 * 1024) { document.title = 'cv-fetch-wrong-size ' + b.byteLength; return; }
        rates.push(b.byteLength / seconds);
      });
  }
  var chain = Promise.resolve();
  for (var i = 0; i < rounds; ++i) chain = chain.then(once);
  chain.then(function () {
    rates.shift();
    rates.sort(function (a, b) { return a - b; });
    document.title = 'cv-fetch-rate ' + rates[Math.floor(rates.length / 2)];
  });
</script>)";

GBytes* big_body() {
    static GBytes* body = [] {
        auto* data = static_cast<char*>(g_malloc(kFileBytes));
        std::memset(data, 'x', kFileBytes);
        return g_bytes_new_take(data, kFileBytes);
    }();
    return body;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    GInputStream* stream = nullptr;
    gint64 length = 0;
    const char* mime = "application/octet-stream";
    if (path == "/big.bin") {
        stream = g_memory_input_stream_new_from_bytes(big_body());
        length = static_cast<gint64>(kFileBytes);
    } else {
        stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
        length = static_cast<gint64>(sizeof kPage - 1);
        mime = "text/html";
    }
    webkit_uri_scheme_request_finish(request, stream, length, mime);
    g_object_unref(stream);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    if (!title || std::strncmp(title, "cv-fetch-", 9) != 0) return;
    std::printf("%s\n", title);
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "cvui", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "cvui");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                "cvui");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "cvui://default/fetch.html");
    gtk_widget_show_all(window);
    g_timeout_add_seconds(120, [](gpointer) -> gboolean {
        std::fprintf(stderr, "the page did not fetch\n");
        std::exit(1);
    }, nullptr);
    gtk_main();
    return 0;
}
