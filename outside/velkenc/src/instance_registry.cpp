/*
 * Keeps the live instances in one set under one mutex and finds handles by comparing addresses, so
 * an unknown handle is never dereferenced here.
 */
#include "instance_registry.h"

#include <mutex>
#include <unordered_set>

namespace velkenc {
namespace {

std::mutex g_mutex;
std::unordered_set<Instance*>& Live() {
  // Never freed, so a call made while static objects are being destroyed still finds the set.
  static auto* live = new std::unordered_set<Instance*>;
  return *live;
}

}  // namespace

void RegisterInstance(Instance* instance) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Live().insert(instance);
}

Instance* UnregisterInstance(void* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Live().find(static_cast<Instance*>(handle));
  if (it == Live().end()) return nullptr;
  Instance* instance = *it;
  Live().erase(it);
  return instance;
}

Instance* FindInstance(void* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Live().find(static_cast<Instance*>(handle));
  return it == Live().end() ? nullptr : *it;
}

}  // namespace velkenc
