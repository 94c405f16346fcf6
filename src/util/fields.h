#pragma once

// Records whose members are described once, with BOOST_DESCRIBE_STRUCT next to
// the struct, and what follows from that description: a visit of every member
// in declaration order, and each member's key (its name in snake_case), which
// is both its JSON key and its column name.

#include <array>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/pfr/tuple_size.hpp>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "util/snake_case.h"

namespace tollgard::util {

template <typename T>
concept Described = boost::describe::has_describe_members<T>::value;

// The descriptors of T's members in declaration order. A descriptor D has
// D::name ("ClientID") and D::pointer (&T::ClientID).
template <Described T>
using FieldsOf = boost::describe::describe_members<T, boost::describe::mod_public>;

namespace detail {

template <typename P>
struct memberOf;
template <typename M, typename C>
struct memberOf<M C::*> {
  using type = M;
};

template <typename D>
struct fieldKey {
  static constexpr std::size_t size = SnakeCaseSize(D::name);
  static constexpr std::array<char, size> text = [] {
    std::array<char, size> out{};
    std::size_t i = 0;
    SnakeCaseEach(D::name, [&](char c) { out[i++] = c; });
    return out;
  }();
};

}  // namespace detail

// The key of the member D describes: ClientID → client_id.
template <typename D>
inline constexpr std::string_view FieldKey{detail::fieldKey<D>::text.data(), detail::fieldKey<D>::size};

// The type of the member D describes.
template <typename D>
using FieldType = typename detail::memberOf<std::remove_cv_t<decltype(D::pointer)>>::type;

// True when D describes member M (a pointer to member, &Client::Name).
template <typename D, auto M>
inline constexpr bool IsField = [] {
  if constexpr (std::is_same_v<std::remove_cv_t<decltype(D::pointer)>, decltype(M)>) {
    return D::pointer == M;
  } else {
    return false;
  }
}();

// True when D describes one of Ms.
template <typename D, auto... Ms>
inline constexpr bool IsAnyField = (IsField<D, Ms> || ...);

// The position of the member D describes among T's members.
template <Described T, typename D>
inline constexpr std::size_t FieldIndex = boost::mp11::mp_find<FieldsOf<T>, D>::value;

namespace detail {

template <auto M>
struct isField {
  template <typename D>
  using fn = boost::mp11::mp_bool<IsField<D, M>>;
};

}  // namespace detail

// The position of member M (&T::Name) among T's members.
template <Described T, auto M>
inline constexpr std::size_t MemberIndex = boost::mp11::mp_find_if_q<FieldsOf<T>, detail::isField<M>>::value;

// True when the description of T names all of T's fields. Every record is an
// aggregate without bases, so a field left out of BOOST_DESCRIBE_STRUCT would
// otherwise be silently missing from every reader and writer.
template <Described T>
inline constexpr bool DescribesEveryField =
    boost::pfr::tuple_size_v<T> == boost::mp11::mp_size<FieldsOf<T>>::value;

// Calls fn(D{}) for each member descriptor of T in declaration order.
template <Described T, typename Fn>
constexpr void ForEachDescriptor(Fn&& fn) {
  static_assert(DescribesEveryField<T>, "BOOST_DESCRIBE_STRUCT leaves out a field of this record");
  boost::mp11::mp_for_each<FieldsOf<T>>(fn);
}

// Calls fn(D{}, member) for each member of `record` in declaration order, D
// being the member's descriptor; the member is const when `record` is.
template <typename T, typename Fn>
constexpr void ForEachField(T& record, Fn&& fn) {
  ForEachDescriptor<std::remove_const_t<T>>([&](auto d) { fn(d, record.*decltype(d)::pointer); });
}

}  // namespace tollgard::util
