// qvHotThreadLocal<T>: the thread's own T, for state read on every look-up.
//
// A thread_local with a destructor, in a shared library, costs each read a
// call to __tls_get_addr to check that its destructor is registered. This
// one is reached through a pointer in an initial-exec thread-local (an
// offset from the thread pointer, no call); the T is made at the thread's
// first get() and destroyed when the thread ends. `Tag` tells apart two
// states of the same type.
//
// Internal to the collections; get() is for the calling thread only, and
// not from the destructors of other thread-locals.
#pragma once

template <class T, class Tag = T>
class qvHotThreadLocal {
 public:
  static T& get() {
    T* p = current_;
    return __builtin_expect(p != nullptr, 1) ? *p : make();
  }

 private:
  struct Owner {
    T* made = nullptr;
    ~Owner() {
      current_ = nullptr;
      delete made;
    }
  };
  [[gnu::noinline]] static T& make() {
    owner_.made = new T();
    current_ = owner_.made;
    return *current_;
  }

  static constinit inline thread_local T* current_ __attribute__((tls_model("initial-exec"))) = nullptr;
  static inline thread_local Owner owner_;
};
