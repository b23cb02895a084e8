// qvHashCallRef<R(A...)>: a non-owning reference to a callable, two words,
// no allocation. The hashed collections write each algorithm once and pass
// the key form's match test or hash as one of these.
//
// REQUIRES: the referenced callable outlives the reference (pass lambdas
// directly as arguments).
#pragma once

#include <type_traits>
#include <utility>

template <class Sig> class qvHashCallRef;

template <class R, class... A>
class qvHashCallRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, qvHashCallRef>>>
  qvHashCallRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}

  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};
