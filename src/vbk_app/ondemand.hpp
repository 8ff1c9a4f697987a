// The network and certificate libraries, loaded when first used. A run of
// the command line never talks to the network, so it neither maps libcurl
// (with the TLS, Kerberos, LDAP and SSH libraries that it brings) nor
// libcrypto; only the update check and the feedback window load them.
#pragma once

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace ondemand {

// The libcurl functions the program calls, from "libcurl.so.4".
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* h);
  CURLcode (*easy_setopt)(CURL* h, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* h, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* h);
  const char* (*easy_strerror)(CURLcode code);
  void (*free)(void* p);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* u);
  CURLUcode (*url_get)(const CURLU* u, CURLUPart part, char** out, unsigned int flags);
  CURLUcode (*url_set)(CURLU* u, CURLUPart part, const char* text, unsigned int flags);
};

// The libcrypto functions the program calls, from "libcrypto.so.3".
struct Crypto {
  int (*evp_digest)(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                    ENGINE* impl);
  const EVP_MD* (*evp_sha1)();
  BIO* (*bio_new_mem_buf)(const void* buf, int len);
  int (*bio_free)(BIO* a);
  X509* (*pem_read_bio_x509)(BIO* bp, X509** x, pem_password_cb* cb, void* u);
  void (*x509_free)(X509* a);
};

// Each library is loaded once, on the first call (thread-safe), and stays.
// Throws pyc::Error("OSError", ...) naming the library or the function when
// it cannot be loaded; every later call throws the same.
const Curl& curl();
const Crypto& crypto();

}  // namespace ondemand
