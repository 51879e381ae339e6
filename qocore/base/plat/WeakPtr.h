#pragma once
// plat::Weakable and plat::WeakPtr<T>: a pointer that does not own what it
// points to and knows whether it may still reach it.
//
// A holder that reports to an object which may go first (a package
// reporting to the page that started its step, the helper client answering
// the one that asked) keeps a plat::WeakPtr to it and asks get() before
// each call: null once the object has been destroyed or has revoked its
// pointers.  The object's class derives from plat::Weakable; an interface
// derives from it virtually, so that an object implementing several
// interfaces has one token, and one revokeWeakPtrs() silences every holder
// of every interface at once.  A revoked object stays usable: the pointers
// it hands out afterwards reach it again.
//
// An object may be destroyed inside its own callback: a holder that calls
// out asks get() again before it calls out once more.
//
// One thread: an object and its pointers are used on the thread that made
// them.  Models: Chromium's base::WeakPtr with
// WeakPtrFactory::InvalidateWeakPtrs, SerenityOS's AK::Weakable.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace plat {

template <typename T>
class WeakPtr;

class Weakable {
 public:
  // Every pointer handed out so far reads null from now on.
  void revokeWeakPtrs() noexcept {
    if (token_) *token_ = false;
    token_.reset();
  }

 protected:
  Weakable() noexcept = default;
  // A copy is another object, with pointers of its own; an assignment
  // leaves the object's pointers as they are.
  Weakable(const Weakable&) noexcept {}
  Weakable& operator=(const Weakable&) noexcept { return *this; }
  ~Weakable() { revokeWeakPtrs(); }

 private:
  template <typename T>
  friend class WeakPtr;

  // Whether the object may be reached, shared by the pointers of one
  // generation; made for the first pointer.
  const std::shared_ptr<bool>& token() const {
    if (!token_) token_ = std::make_shared<bool>(true);
    return token_;
  }

  mutable std::shared_ptr<bool> token_;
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

  // The object, or null once it has gone or revoked this pointer.
  T* get() const noexcept { return alive_ && *alive_ ? object_ : nullptr; }
  explicit operator bool() const noexcept { return get() != nullptr; }
  void reset() noexcept {
    object_ = nullptr;
    alive_.reset();
  }

 private:
  T* object_ = nullptr;
  std::shared_ptr<const bool> alive_;
};

}  // namespace plat
