// POSIX backend: the registry that handles, sockets and timers share. It
// maps the key of every live object to shared ownership of it, so a lookup
// of a null, closed or stale key finds nothing instead of a dangling object,
// and an object lives until the last caller that looked it up lets go.
// Lookups (every call on an object) share the lock; adding and removing
// take it alone. Registries are made once and never destroyed: objects may
// be closed from static destructors and from threads that outlive main.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

template <class Key, class Object>
class PosixRegistry {
 public:
  void Add(Key key, std::shared_ptr<Object> object) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    live_[key] = std::move(object);
  }

  // Adds make(key) under a new key: the next value of a counter that is
  // neither 0 nor live.
  template <class Make>
  Key AddNew(Make&& make) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    Key key;
    do {
      key = next_++;
    } while (key == Key() || live_.count(key) != 0);
    live_[key] = make(key);
    return key;
  }

  std::shared_ptr<Object> Find(Key key) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = live_.find(key);
    return it == live_.end() ? nullptr : it->second;
  }

  // Takes the object out; null when the key was not live.
  std::shared_ptr<Object> Remove(Key key) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    auto it = live_.find(key);
    if (it == live_.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    live_.erase(it);
    return object;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<Object>> live_;
  Key next_ = Key(1);
};
