#include "net/tls_context.h"

#include <dirent.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/format.h"

namespace quorvel::net {

namespace ssl = boost::asio::ssl;

namespace {

// True when a directory of the list `dirs` (colon-separated) holds a file.
bool anyFileIn(const char* dirs) {
  std::string_view rest = dirs ? dirs : "";
  while (!rest.empty()) {
    std::string dir(rest.substr(0, rest.find(':')));
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    bool found = false;
    while (dirent* e = readdir(d)) {
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") {
        found = true;
        break;
      }
    }
    closedir(d);
    if (found) return true;
  }
  return false;
}

// True when the context trusts at least one authority. Certificates from the
// trust file are loaded at once; those of the hashed directory only when a
// verification looks them up, so a directory with files counts too.
bool trustsAnyone(TlsContext& ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
  if (sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) > 0) return true;
  const char* dir = getenv(X509_get_default_cert_dir_env());
  return anyFileIn(dir ? dir : X509_get_default_cert_dir());
}

}  // namespace

base::Result<std::shared_ptr<TlsContext>> NewClientTlsContext(std::string_view extraCaPem) {
  auto ctx = std::make_shared<TlsContext>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return base::Fail(base::Errorf("load trust store: %w", base::Error::FromCode(ec)));
  // An empty store fails every verification: every upload and every wss
  // relay would fail, each with its own handshake error and none saying why.
  if (extraCaPem.empty() && !trustsAnyone(*ctx)) {
    return base::Fail(base::Error::New("load trust store: no certificate authority found"));
  }
  if (!extraCaPem.empty()) {
    ctx->add_certificate_authority(boost::asio::buffer(extraCaPem.data(), extraCaPem.size()), ec);
    if (ec) return base::Fail(base::Errorf("add certificate authority: %w", base::Error::FromCode(ec)));
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

namespace {

struct Shared {
  std::shared_ptr<TlsContext> ctx;
  std::optional<base::Error> error;
};

const Shared& shared() {
  // A trust store that cannot be loaded leaves an empty store: every
  // verification then fails, which is the safe way for it to fail. Start-up
  // reports it first (SharedClientTlsContextError).
  static const Shared s = [] {
    auto ctx = NewClientTlsContext();
    if (ctx) return Shared{*ctx, std::nullopt};
    auto bare = std::make_shared<TlsContext>(ssl::context::tls_client);
    bare->set_verify_mode(ssl::verify_peer);
    return Shared{bare, ctx.error()};
  }();
  return s;
}

}  // namespace

const std::shared_ptr<TlsContext>& SharedClientTlsContext() { return shared().ctx; }

std::optional<base::Error> SharedClientTlsContextError() { return shared().error; }

}  // namespace quorvel::net
