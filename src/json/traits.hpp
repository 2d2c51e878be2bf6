#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json/describe.hpp"
#include "json/value.hpp"

namespace quillonda::json::detail {

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};

// String-keyed maps, written and read as JSON objects.
template <class T>
struct IsMap : std::false_type {};
template <class X, class C, class A>
struct IsMap<std::map<std::string, X, C, A>> : std::true_type {};
template <class X, class H, class E, class A>
struct IsMap<std::unordered_map<std::string, X, H, E, A>> : std::true_type {};

template <class T>
inline constexpr bool is_optional_v = IsOptional<T>::value;
template <class T>
inline constexpr bool is_vector_v = IsVector<T>::value;
template <class T>
inline constexpr bool is_map_v = IsMap<T>::value;

template <class T>
inline constexpr bool always_false_v = false;

// An absent key fails the record unless the member may be null or has a default.
template <class FD>
constexpr bool is_required(const FD& fd) {
    return !fd.has_default && !is_optional_v<typename FD::Member>;
}

}  // namespace quillonda::json::detail
