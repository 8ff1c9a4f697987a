/*
 * Opens libcurl and libcrypto with dlopen on first use and fills a table of function pointers for
 * each. curl() and crypto() pass a loader to loaded(), which runs it once under a once_flag and
 * keeps either the table or the error text. A table is kept only when all its names were found.
 */
#include "ondemand.hpp"

#include <dlfcn.h>
#include <openssl/pem.h>

#include <mutex>
#include <string>

#include "pyc/errors.hpp"

namespace ondemand {

namespace {

// A library opened by its fixed soname through the system's search path,
// never unloaded; its functions looked up by name.
class Library {
 public:
  explicit Library(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) fail(::dlerror());
  }

  template <class Fn>
  void get(Fn& fn, const char* name) {
    ::dlerror();
    // dlsym carries no type, so the cast below is only as right as the signature declared in the
    // table.
    void* sym = ::dlsym(handle_, name);
    if (!sym) fail(std::string(name) + " not found");
    fn = reinterpret_cast<Fn>(sym);
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw pyc::Error("OSError", std::string("cannot load ") + soname_ + ": " + why);
  }

  const char* soname_;
  // No destructor closes this handle: the loader's local object goes away while the table's
  // pointers stay in use.
  void* handle_ = nullptr;
};

// Loads once; a failure is kept and raised again on every call.
template <class Table, class Load>
const Table& loaded(Load load) {
  // These statics exist once per table and loader type, so the two libraries do not share a flag.
  static std::once_flag once;
  static Table table{};
  static std::string failure;
  std::call_once(once, [&] {
    try {
      table = load();
    } catch (const std::exception& e) {
      // Caught here because an exception leaving call_once would let the next call load again.
      failure = e.what();
    }
  });
  if (!failure.empty()) throw pyc::Error("OSError", failure);
  return table;
}

}  // namespace

const Curl& curl() {
  return loaded<Curl>([] {
    Library lib("libcurl.so.4");
    Curl c{};
    lib.get(c.global_init, "curl_global_init");
    lib.get(c.easy_init, "curl_easy_init");
    lib.get(c.easy_cleanup, "curl_easy_cleanup");
    lib.get(c.easy_setopt, "curl_easy_setopt");
    lib.get(c.easy_getinfo, "curl_easy_getinfo");
    lib.get(c.easy_perform, "curl_easy_perform");
    lib.get(c.easy_strerror, "curl_easy_strerror");
    lib.get(c.free, "curl_free");
    lib.get(c.slist_append, "curl_slist_append");
    lib.get(c.slist_free_all, "curl_slist_free_all");
    lib.get(c.url, "curl_url");
    lib.get(c.url_cleanup, "curl_url_cleanup");
    lib.get(c.url_get, "curl_url_get");
    lib.get(c.url_set, "curl_url_set");
    return c;
  });
}

const Crypto& crypto() {
  return loaded<Crypto>([] {
    Library lib("libcrypto.so.3");
    Crypto c{};
    lib.get(c.evp_digest, "EVP_Digest");
    lib.get(c.evp_sha1, "EVP_sha1");
    lib.get(c.bio_new_mem_buf, "BIO_new_mem_buf");
    lib.get(c.bio_free, "BIO_free");
    lib.get(c.pem_read_bio_x509, "PEM_read_bio_X509");
    lib.get(c.x509_free, "X509_free");
    return c;
  });
}

}  // namespace ondemand
