// The libcurl functions this folder calls, each forwarding to the library loaded on its first
// call. The program links no libcurl itself: the library and the TLS, name and proxy libraries
// it brings are loaded on the first transfer or URL parsed, not before the launch can show
// anything. Without the library a transfer or a parse fails as one that cannot start.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/core/lazy_library.h"

namespace platform::http {

namespace {

const LazyLibrary& curl() {
  static const LazyLibrary library("libcurl.so.4", "libcurl");
  return library;
}

}  // namespace

}  // namespace platform::http

#define OSTREL_CURL_FIND(name) static auto* const real = platform::http::curl().find<decltype(name)>(#name)
#define OSTREL_CURL(name) static auto* const real = platform::http::curl().resolve<decltype(name)>(#name)

extern "C" {

CURLcode curl_global_init(long flags) {
  OSTREL_CURL_FIND(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  OSTREL_CURL_FIND(curl_easy_init);
  return real ? real() : nullptr;
}

CURLU* curl_url(void) {
  OSTREL_CURL_FIND(curl_url);
  return real ? real() : nullptr;
}

// The entries of a header list are the library's to allocate: without the library there is
// no list.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  OSTREL_CURL_FIND(curl_slist_append);
  return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (list == nullptr) return;
  OSTREL_CURL(curl_slist_free_all);
  real(list);
}

const char* curl_easy_strerror(CURLcode code) {
  OSTREL_CURL_FIND(curl_easy_strerror);
  return real ? real(code) : "libcurl cannot be loaded";
}

void curl_easy_cleanup(CURL* handle) {
  if (handle == nullptr) return;
  OSTREL_CURL(curl_easy_cleanup);
  real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  OSTREL_CURL(curl_easy_perform);
  return real(handle);
}

// The one argument after the option is of the type its number's range tells, as the library
// itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  OSTREL_CURL(curl_easy_setopt);
  va_list arguments;
  va_start(arguments, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(handle, option, va_arg(arguments, curl_off_t));
  } else {
    code = real(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return code;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  OSTREL_CURL(curl_easy_getinfo);
  va_list arguments;
  va_start(arguments, info);
  void* into = va_arg(arguments, void*);
  va_end(arguments);
  return real(handle, info, into);
}

void curl_url_cleanup(CURLU* handle) {
  if (handle == nullptr) return;
  OSTREL_CURL(curl_url_cleanup);
  real(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  OSTREL_CURL(curl_url_set);
  return real(handle, what, part, flags);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  OSTREL_CURL(curl_url_get);
  return real(handle, what, part, flags);
}

void curl_free(void* pointer) {
  if (pointer == nullptr) return;
  OSTREL_CURL(curl_free);
  real(pointer);
}

}  // extern "C"
