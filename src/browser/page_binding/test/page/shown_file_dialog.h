// The file dialog a page opened, as the page tests answer it.
#pragma once

#include <gtk/gtk.h>

namespace binding_page {

// The visible file dialog of this process, or null while none shows.
inline GtkFileChooser* ShownFileDialog() {
    GtkFileChooser* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    g_list_free(tops);
    return found;
}

}  // namespace binding_page
