/*
 * Keeps the built-in endpoints and the endpoints in force, with one mutex guarding the latter.
 * Every read copies the whole set under the lock, so a reader never sees an Endpoints half
 * replaced by SetEndpoints.
 */
#include "config/settings.h"

#include <mutex>

namespace plovik::config {
namespace {

std::mutex mu;
// Guarded by mu.
Endpoints& Current() {
  // A function-local static, so it is filled from BuiltinEndpoints on first use.
  static Endpoints e = BuiltinEndpoints();
  return e;
}

}  // namespace

const Endpoints& BuiltinEndpoints() {
  static const Endpoints e{PLOVIK_DEFAULT_SIGNAL_URL, PLOVIK_DEFAULT_ACCOUNT_URL,
                           PLOVIK_DEFAULT_RELAY_LIST};
  return e;
}

Endpoints CurrentEndpoints() {
  std::lock_guard lk(mu);
  return Current();
}

void SetEndpoints(const Endpoints& e) {
  std::lock_guard lk(mu);
  Current() = e;
}

std::string DefaultSignalURL() {
  return CurrentEndpoints().signal_url;
}
std::string DefaultAccountURL() {
  return CurrentEndpoints().account_url;
}
std::string DefaultRelayList() {
  return CurrentEndpoints().relay_list;
}
std::string OfficialSite() {
  return PLOVIK_OFFICIAL_SITE;
}

}  // namespace plovik::config
