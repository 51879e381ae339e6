#pragma once
// plat::Weakable, plat::WeakFactory<Owner> and plat::WeakPtr<T>: a pointer
// that does not own what it points to and knows whether it may still reach
// it.
//
// A holder that reports to an object which may go first (a package
// reporting to the page that started its step, the helper client answering
// the one that asked) keeps a plat::WeakPtr to it and asks get() before
// each call: null once the object is being destroyed or has revoked its
// pointers.  The object's class derives from plat::Weakable; an interface
// derives from it virtually, so that an object implementing several
// interfaces has one token, and one revokeWeakPtrs() silences every holder
// of every interface at once.  A revoked object stays usable: the pointers
// it hands out afterwards reach it again.
//
// The class whose objects are made (the most derived one) declares a
// plat::WeakFactory of itself as its LAST member:
//
//   plat::WeakFactory<InstallPage> weak_{this};
//
// Members are destroyed in reverse order, so the factory goes first and
// revokes every pointer before any other member of the object, or of its
// bases, is destroyed: a member whose destructor reports through a weak
// pointer to its owner reaches nothing.  (The Weakable base cannot do it:
// a base is destroyed after every member.)  From then on the object hands
// out only pointers that read null.  Checked builds (no NDEBUG) fail an
// assertion when a pointer to an object whose most derived class declares
// no factory is read, and when a pointer is made, read or revoked on
// another thread than the one that made the object's first pointer.
//
// An object may be destroyed inside its own callback: a holder that calls
// out asks get() again before it calls out once more.
//
// Models: Chromium's base::WeakPtr with its WeakPtrFactory declared last
// and InvalidateWeakPtrs, SerenityOS's AK::Weakable.

#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "qocore/base/plat/Exception.h"

namespace plat {

template <typename T>
class WeakPtr;
template <typename Owner>
class WeakFactory;

// What the pointers of one generation share.
struct WeakToken {
  bool alive = true;
  // The thread the object and its pointers belong to.
  std::thread::id thread = std::this_thread::get_id();

  void checkThread() const noexcept {
#ifndef NDEBUG
    const bool onOwnerThread = std::this_thread::get_id() == thread;
    PLAT_ASSERT_TEXT(onOwnerThread, "weak pointers are used on the thread that made them");
#endif
  }
};

class Weakable {
 public:
  // Every pointer handed out so far reads null from now on.
  void revokeWeakPtrs() noexcept {
    if (!token_) return;
    token_->checkThread();
    token_->alive = false;
    token_.reset();
  }

 protected:
  Weakable() noexcept = default;
  // A copy is another object, with pointers of its own; an assignment
  // leaves the object's pointers as they are.
  Weakable(const Weakable&) noexcept {}
  Weakable& operator=(const Weakable&) noexcept { return *this; }
  // By now the factory has revoked every pointer; this only covers an
  // object that never had one.
  virtual ~Weakable() { revokeWeakPtrs(); }

 private:
  template <typename T>
  friend class WeakPtr;
  template <typename Owner>
  friend class WeakFactory;

  // The token of the current generation, made for its first pointer; a
  // dead one once the factory has gone.
  const std::shared_ptr<WeakToken>& token() const {
    if (!token_) {
      token_ = std::make_shared<WeakToken>();
      if (closed_) token_->alive = false;
    } else {
      token_->checkThread();
    }
    return token_;
  }

  // Whether the factory that revokes is the most derived class's own.
  bool factoryIsMostDerived() const noexcept { return factoryOf_ && *factoryOf_ == typeid(*this); }

  mutable std::shared_ptr<WeakToken> token_;
  // The class whose factory revokes (the last one constructed, which is
  // the most derived class's when it declares one).
  const std::type_info* factoryOf_ = nullptr;
  // The factory has gone: the object is being destroyed.
  bool closed_ = false;
};

// The owner's last member: revokes the owner's pointers before its other
// members go.  Not copied with its owner (a copy is another object, whose
// own factory member binds to it); assignment changes nothing.
template <typename Owner>
class WeakFactory {
 public:
  explicit WeakFactory(Owner* owner) noexcept : owner_(owner) {
    static_assert(std::is_base_of_v<Weakable, Owner>, "WeakFactory<Owner>: Owner derives from plat::Weakable");
    weakable()->factoryOf_ = &typeid(Owner);
  }
  ~WeakFactory() {
    Weakable* object = weakable();
    object->revokeWeakPtrs();
    object->closed_ = true;
  }
  WeakFactory(const WeakFactory&) = delete;
  WeakFactory& operator=(const WeakFactory&) noexcept { return *this; }

 private:
  Weakable* weakable() const noexcept { return static_cast<Weakable*>(owner_); }

  Owner* owner_;
};

template <typename T>
class WeakPtr {
  template <typename U>
  friend class WeakPtr;

 public:
  // The conversions are implicit, as between plain pointers: a holder
  // takes its callback as `callback_ = callback`.
  WeakPtr() noexcept = default;
  WeakPtr(std::nullptr_t) noexcept {}
  // A pointer to the object (null stays null).
  WeakPtr(T* object) : object_(object) {
    static_assert(std::is_base_of_v<Weakable, T>, "WeakPtr<T>: T derives from plat::Weakable");
    if (object_) alive_ = static_cast<const Weakable*>(object_)->token();
  }
  // A pointer to a derived class converts to one to its base.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  WeakPtr(const WeakPtr<U>& other) noexcept : object_(other.object_), alive_(other.alive_) {}

  // The object, or null once it is going or has revoked this pointer.
  T* get() const noexcept {
    if (!alive_) return nullptr;
    alive_->checkThread();
    if (!alive_->alive) return nullptr;
#ifndef NDEBUG
    PLAT_ASSERT_TEXT(static_cast<const Weakable*>(object_)->factoryIsMostDerived(),
                     "the most derived class declares a plat::WeakFactory as its last member");
#endif
    return object_;
  }
  explicit operator bool() const noexcept { return get() != nullptr; }
  void reset() noexcept {
    object_ = nullptr;
    alive_.reset();
  }

 private:
  T* object_ = nullptr;
  std::shared_ptr<const WeakToken> alive_;
};

}  // namespace plat
