#include "errors/error_codes.h"

const char* getErrorText(uint32_t code) {
    return code == 0 ? "ok" : "unknown error code";
}
