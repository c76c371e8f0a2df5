// URL parsing and MIME types by file extension.
//
// CefParseURL splits "scheme:[//[user[:password]@]host[:port]]path[?query][#fragment]".
// Decided here: the scheme and host are lower-cased (ASCII); a URL with an authority and an
// empty path gets the path "/"; nothing is percent-decoded or re-encoded, and "." or ".."
// segments are left as they are (callers that serve files check for traversal themselves).
// A URL without a scheme, or with a port that is not a number up to 65535, fails to parse.
#ifndef CV_PLATFORM_CEF_URL_H
#define CV_PLATFORM_CEF_URL_H

#include "cef/cef_string.h"

struct CefURLParts {
  CefString spec;
  CefString scheme;
  CefString username;
  CefString password;
  CefString host;
  CefString port;
  // "scheme://host[:port]/" for URLs with a host; empty otherwise.
  CefString origin;
  CefString path;
  CefString query;
  CefString fragment;
};

bool CefParseURL(const CefString& url, CefURLParts& parts);
// Joins the parts back into a URL (scheme required).
bool CefCreateURL(const CefURLParts& parts, CefString& url);

// The MIME type for a file extension (without the dot, any letter case); empty when unknown.
CefString CefGetMimeType(const CefString& extension);

#endif  // CV_PLATFORM_CEF_URL_H
