// Argument lists as a page or a compromised renderer can send them: every reader must take any
// element at any index without crashing, and a dictionary read into a PropertyMap and written back
// must read back to a map that writes the same bytes (values compare by their bytes, so a NaN
// cannot fool the check).
#include <cstdlib>

#include "page_api/value_readers.h"
#include "page_api/value_writers.h"
#include "value_codec.h"

namespace ui = com::corvelant::client::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CefRefPtr<CefListValue> list = cef_internal::DecodeListBytes(data, size);
    if (!list) return 0;
    for (size_t i = 0; i <= list->GetSize(); ++i) {  // one past the end: a missing element
        (void)ui::cef_list_get_uint16(*list, i);
        (void)ui::cef_list_get_int(*list, i);
        (void)ui::cef_list_get_int64(*list, i);
        (void)ui::cef_list_get_uint64(*list, i);
        (void)ui::cef_list_get_double(*list, i);
        (void)ui::cef_list_get_bool(*list, i);
        (void)ui::cef_list_get_string(*list, i);
        (void)ui::cef_list_get_uint16_vector(*list, i);
        (void)ui::cef_list_get_uint32_vector(*list, i);
        (void)ui::cef_list_get_uint64_vector(*list, i);
        (void)ui::cef_list_get_string_vector(*list, i);
        (void)ui::cef_list_get_property_map_vector(*list, i);
        ui::PropertyMap once = ui::cef_list_get_property_map(*list, i);
        auto written = CefListValue::Create();
        ui::cef_list_set_property_map(*written, 0, once);
        ui::PropertyMap again = ui::cef_list_get_property_map(*written, 0);
        auto rewritten = CefListValue::Create();
        ui::cef_list_set_property_map(*rewritten, 0, again);
        if (cef_internal::EncodeListBytes(*written) != cef_internal::EncodeListBytes(*rewritten)) abort();
    }
    return 0;
}
