#pragma once

// Records that share members by name: a smaller record (the part an admin
// edits, say) read from or written into a larger one.

#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/bind.hpp>
#include <string_view>
#include <type_traits>

#include "util/fields.h"

namespace tollgard::util {

namespace detail {

template <typename A, typename B>
using sameName = boost::mp11::mp_bool<std::string_view(A::name) == std::string_view(B::name)>;

}  // namespace detail

// The member of Whole named like the member D describes (in another record),
// of the same type.
template <Described Whole, typename D>
constexpr auto MemberNamed() {
  using Fields = FieldsOf<Whole>;
  constexpr std::size_t i =
      boost::mp11::mp_find_if_q<Fields, boost::mp11::mp_bind_back<detail::sameName, D>>::value;
  static_assert(i < boost::mp11::mp_size<Fields>::value, "the larger record has no member of this name");
  using Match = boost::mp11::mp_at_c<Fields, i>;
  static_assert(std::is_same_v<FieldType<Match>, FieldType<D>>, "members of one name differ in type");
  return Match::pointer;
}

// Calls fn(D{}, member) for each member of `whole` that Part names, in Part's
// order, D being Part's descriptor.
template <Described Part, typename Whole, typename Fn>
constexpr void ForEachFieldOf(Whole& whole, Fn&& fn) {
  ForEachDescriptor<Part>(
      [&](auto d) { fn(d, whole.*MemberNamed<std::remove_const_t<Whole>, decltype(d)>()); });
}

// Copies every member of `part` into the member of `whole` of the same name.
template <typename Whole, typename Part>
constexpr void AssignFields(Whole& whole, const Part& part) {
  ForEachFieldOf<Part>(whole, [&](auto d, auto& member) { member = part.*decltype(d)::pointer; });
}

}  // namespace tollgard::util
