// A private folder for what WebKit and the desktop libraries write (XDG folders, user data),
// with the environment pointing there, for the page tests and the benchmark. The folder is
// removed again when the object goes. Set up before cef_initialize, so WebKit's own processes
// inherit it.
#ifndef CV_PLATFORM_CEF_TEST_PAGE_ENVIRONMENT_H
#define CV_PLATFORM_CEF_TEST_PAGE_ENVIRONMENT_H

#include <ftw.h>
#include <glib.h>
#include <stdlib.h>

#include <string>

class PageEnvironment {
 public:
  PageEnvironment() {
    char tmpl[] = "/tmp/cvcef-page-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      std::string sub = dir_ + "/" + var;
      g_mkdir_with_parents(sub.c_str(), 0700);
      setenv(var, sub.c_str(), 1);
    }
    // WebKit's sandbox needs namespaces that containers may lack.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  ~PageEnvironment() {
    if (!dir_.empty())
      nftw(dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  PageEnvironment(const PageEnvironment&) = delete;
  PageEnvironment& operator=(const PageEnvironment&) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

#endif  // CV_PLATFORM_CEF_TEST_PAGE_ENVIRONMENT_H
