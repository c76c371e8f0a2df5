// The program's own page on the binding page host: every file of the page's folder is served
// under "/app/" and "/app/index.html" opens; the set-up ends once the page names its main route
// in its title. Helpers read the page's document from the test.
#pragma once

#include <string>

#include "binding_page_host.h"

namespace binding_page {

class ClientUiPageHost : public BindingPageHost {
protected:
    void Prepare() override { ServeOurPage(); }
    std::string StartPage() const override { return "/app/index.html"; }
    bool StartPageReportsLoaded() const override { return false; }
    void SetUp() override {
        BindingPageHost::SetUp();
        if (HasFatalFailure()) return;
        // The page names its route in its title once it has heard from the client.
        ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    }

    // Reports `key` with the text of `expression` once `condition` holds (both page script).
    std::string When(const std::string& key, const std::string& condition, const std::string& expression) {
        Execute("(function poll() {"
                "  if (" + condition + ") { CVClient.call_method('result', '" + key + "', String(" + expression + ")); }"
                "  else { setTimeout(poll, 20); }"
                "})();");
        return Result(key);
    }
    static std::string Text(const std::string& id) { return "document.getElementById('" + id + "').textContent"; }

    // The title and every status, state and message line of the page, read through the title (no
    // page call: the handler thread may be the one that hangs); the title is put back.
    std::string PageText() override {
        const std::string before = title();
        Execute("document.title = 'page text: ' + document.title + ' | ' +"
                "  Array.prototype.map.call(document.querySelectorAll("
                "      '[id$=\"status\"], [id$=\"-state\"], [id$=\"-message\"]'), function (e) {"
                "    return e.id + ': ' + e.textContent; }).join(' | ');");
        if (!RunUntil([&] { return title().rfind("page text: ", 0) == 0; }, 10)) return "(the page did not answer)";
        const std::string text = title();
        std::string quoted;
        for (char c : before) quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        Execute("document.title = '" + quoted + "';");
        return text;
    }

    // The middle of the element `id` in the page's coordinates, as "x y", once it is shown.
    std::string PagePoint(const std::string& id) {
        const std::string point = When("point-" + id, "document.getElementById('" + id + "').getClientRects().length > 0",
                    "(function (r) { return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })"
                    "(document.getElementById('" + id + "').getBoundingClientRect())");
        results.take("point-" + id);  // asked again, it is measured again
        return point;
    }
};

}  // namespace binding_page
