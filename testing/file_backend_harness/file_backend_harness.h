// Drives the file sound plug-in from a test: maps the same library the program loads (so both see
// one plug-in state), configures it before the program loads it, and runs its control commands.
// The plug-in's folder is FILE_BACKEND_DIR, a "soundbackends" folder below FILE_BACKEND_RESOURCES.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "file_backend_control.h"

namespace cvtest {

class FileBackendHarness {
public:
    FileBackendHarness() : m_handle(dlopen(FILE_BACKEND_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (!m_handle) throw std::runtime_error(dlerror());
        m_configure = reinterpret_cast<cv3filebackend_configure_fn>(dlsym(m_handle, "cv3filebackend_configure"));
        m_control = reinterpret_cast<cv3filebackend_control_fn>(dlsym(m_handle, "cv3filebackend_control"));
        m_calls = reinterpret_cast<cv3filebackend_calls_fn>(dlsym(m_handle, "cv3filebackend_calls"));
    }
    ~FileBackendHarness() { dlclose(m_handle); }
    FileBackendHarness(const FileBackendHarness&) = delete;
    FileBackendHarness& operator=(const FileBackendHarness&) = delete;

    static const char* path() { return FILE_BACKEND_PATH; }
    // The folder that holds "soundbackends" with the plug-in in it.
    static const char* resources() { return FILE_BACKEND_RESOURCES; }

    int configure(const std::string& text) { return m_configure(text.c_str()); }
    int control(const std::string& commands) { return m_control(commands.c_str()); }
    std::string calls() const {
        const int n = m_calls(nullptr, 0);
        std::string text(static_cast<size_t>(n) + 1, '\0');
        m_calls(text.data(), n + 1);
        text.resize(static_cast<size_t>(n));
        return text;
    }

private:
    void* m_handle;
    cv3filebackend_configure_fn m_configure;
    cv3filebackend_control_fn m_control;
    cv3filebackend_calls_fn m_calls;
};

}  // namespace cvtest
