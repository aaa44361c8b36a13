// ToolBox::Dict: records keyed by a value, in a ring in the order they were
// added, under one mutex. Every lookup and change takes a Dict::Lock, so a
// caller can find a record and take a reference on it before another thread
// may remove it. Shared by the TA framework and the loader.
#pragma once

#include <l4/cxx/list_item>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "zta_ta_cfg.h"

namespace ToolBox {

template <typename Key>
struct Key_equal {
  bool operator()(Key const &a, Key const &b) const { return a == b; }
};

// A UUID is compared bytewise over its 16 bytes.
template <>
struct Key_equal<TEE_UUID> {
  bool operator()(TEE_UUID const &a, TEE_UUID const &b) const { return memcmp(&a, &b, sizeof(a)) == 0; }
};

template <typename Key>
class DictItem : public cxx::List_item {
 public:
  explicit DictItem(Key const &key) : key_(key) {}
  Key const &key() const { return key_; }

 protected:
  void set_key(Key const &key) { key_ = key; }

 private:
  Key key_;
};

template <typename T, typename Key>
class Dict {
 public:
  // The dictionary's mutex, held for the lifetime of the guard.
  class Lock {
   public:
    explicit Lock(Dict &d) : d_(d) { pthread_mutex_lock(&d_.mutex_); }
    ~Lock() { pthread_mutex_unlock(&d_.mutex_); }
    Lock(Lock const &) = delete;
    Lock &operator=(Lock const &) = delete;

   private:
    Dict &d_;
  };

  Dict() { pthread_mutex_init(&mutex_, nullptr); }
  ~Dict() { pthread_mutex_destroy(&mutex_); }
  Dict(Dict const &) = delete;
  Dict &operator=(Dict const &) = delete;

  // The first record with the key, or null.
  T *find(Lock const &l, Key const &key) const {
    return find_if(l, key, [](T *) { return true; });
  }

  // The first record with the key for which pred holds, or null.
  template <typename Pred>
  T *find_if(Lock const &, Key const &key, Pred pred) const {
    Key_equal<Key> eq;
    return first_where([&](T *r) { return eq(r->key(), key) && pred(r); });
  }

  // The first record, in the order added, for which pred holds, or null.
  template <typename Pred>
  T *first_where(Lock const &, Pred pred) const {
    return first_where(pred);
  }

  // Appends r at the end of the ring.
  void add(Lock const &, T *r) {
    if (!first_)
      first_ = r;
    else
      r->insert_before(first_);
    ++count_;
  }

  // Takes r out; a record that is not in the dictionary is left alone.
  void remove(Lock const &, T *r) {
    if (!contains(r)) return;
    if (first_ == r) {
      cxx::List_item *n = r->next();
      first_ = n == r ? nullptr : static_cast<T *>(n);
    }
    r->unlink();
    --count_;
  }

  uint32_t count(Lock const &) const { return count_; }

 private:
  template <typename Pred>
  T *first_where(Pred pred) const {
    if (!first_) return nullptr;
    cxx::List_item *i = first_;
    do {
      T *r = static_cast<T *>(i);
      if (pred(r)) return r;
      i = i->next();
    } while (i != first_);
    return nullptr;
  }

  bool contains(T const *r) const {
    return first_where([r](T *x) { return x == r; }) != nullptr;
  }

  T *first_ = nullptr;
  uint32_t count_ = 0;
  mutable pthread_mutex_t mutex_;
};

}  // namespace ToolBox
