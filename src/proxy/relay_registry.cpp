#include "proxy/relay_registry.hpp"

#include <utility>
#include <vector>

#include "proxy/proxy_state.hpp"

namespace mossling {
namespace {

// Every registry, so that a revocation reaches the relays of every server
// instance, a stopped one's included.
struct Registries {
  std::mutex lock;
  std::vector<std::weak_ptr<RelayRegistry>> all;
};

Registries& registries() {
  static Registries r;
  return r;
}

}  // namespace

RelayLease::RelayLease(std::shared_ptr<RelayRegistry> registry, std::string token, const RelayAccess& access)
    : registry_(std::move(registry)), token_(std::move(token)), access_(access) {}

RelayLease::~RelayLease() { registry_->release(*this); }

void RelayLease::attach(const std::shared_ptr<RelayHandle>& relay) {
  RelayRegistry& registry = *registry_;
  {
    std::lock_guard guard(registry.lock_);
    relay_ = relay;
    // Read under the lock a revocation takes after it moved the epoch on:
    // a relay attached just before is in the list it closes, one attached
    // after sees the new epoch.
    if (!registry.closed_ && access_.owner_epoch == pairing_owner_epoch()) {
      registry.attached_.push_back({access_, relay});
      return;
    }
  }
  relay->close();
}

std::shared_ptr<RelayRegistry> RelayRegistry::create(std::size_t cap) {
  std::shared_ptr<RelayRegistry> registry(new RelayRegistry(cap));
  Registries& r = registries();
  std::lock_guard guard(r.lock);
  std::erase_if(r.all, [](const std::weak_ptr<RelayRegistry>& weak) { return weak.expired(); });
  r.all.push_back(registry);
  return registry;
}

RelayRegistry::Reservation RelayRegistry::reserve(std::string_view token, const RelayAccess& access) {
  std::lock_guard guard(lock_);
  if (total_ >= cap_) return {nullptr, RelayRefusal::too_many};
  std::size_t& mine = per_token_[std::string(token)];
  if (mine >= kRelaysPerToken) return {nullptr, RelayRefusal::too_many_for_token};
  ++mine;
  ++total_;
  return {std::shared_ptr<RelayLease>(new RelayLease(shared_from_this(), std::string(token), access)),
          RelayRefusal::too_many};
}

void RelayRegistry::release(const RelayLease& lease) {
  std::lock_guard guard(lock_);
  --total_;
  if (auto it = per_token_.find(lease.token_); it != per_token_.end() && --it->second == 0) per_token_.erase(it);
  // The relay that held the lease has ended (the lease ends with it).
  std::erase_if(attached_, [](const Attached& a) { return a.relay.expired(); });
}

void RelayRegistry::close_all() {
  std::list<Attached> closing;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    closing.swap(attached_);
  }
  for (const Attached& a : closing) {
    if (auto relay = a.relay.lock()) relay->close();
  }
}

void RelayRegistry::close_where(const std::function<bool(const RelayAccess&)>& ends) {
  std::list<Attached> closing;
  {
    std::lock_guard guard(lock_);
    for (auto it = attached_.begin(); it != attached_.end();) {
      auto next = std::next(it);
      if (ends(it->access)) closing.splice(closing.end(), attached_, it);
      it = next;
    }
  }
  for (const Attached& a : closing) {
    if (auto relay = a.relay.lock()) relay->close();
  }
}

void RelayRegistry::close_before(std::uint64_t owner_epoch) {
  close_where([owner_epoch](const RelayAccess& access) { return access.owner_epoch < owner_epoch; });
}

void RelayRegistry::close_expired(std::uint64_t now_seconds) {
  close_where([now_seconds](const RelayAccess& access) { return access.until < now_seconds; });
}

void RelayRegistry::close_revoked(std::uint64_t owner_epoch) {
  std::vector<std::shared_ptr<RelayRegistry>> live;
  {
    Registries& r = registries();
    std::lock_guard guard(r.lock);
    for (const auto& weak : r.all) {
      if (auto registry = weak.lock()) live.push_back(std::move(registry));
    }
  }
  for (const auto& registry : live) registry->close_before(owner_epoch);
}

std::size_t RelayRegistry::live() const {
  std::lock_guard guard(lock_);
  return total_;
}

}  // namespace mossling
