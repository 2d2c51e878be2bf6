#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace quillonda::json {

// One key of a record: its JSON key (or, for row records, its column name), the member it fills,
// and whether an absent key takes the member's default value instead of failing the decode.
// Members of type std::optional<X> are never required: absent and null both leave them empty.
template <class T, class M>
struct FieldDesc {
    using Record = T;
    using Member = M;
    std::string_view key;
    M T::*member;
    bool has_default;
};

template <class T, class M>
constexpr FieldDesc<T, M> field(std::string_view key, M T::*member) {
    return {key, member, false};
}

template <class T, class M>
constexpr FieldDesc<T, M> field_or_default(std::string_view key, M T::*member) {
    return {key, member, true};
}

// The one description of a record, specialised once per record by QUILLONDA_RECORD:
//   name   - the record's name for "struct X" and "struct X with N elements";
//   fields - its keys in declaration order.
template <class T>
struct Describe;

template <class T>
concept Described = requires {
    Describe<T>::name;
    Describe<T>::fields;
};

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
}

// "quillonda::EventRow" -> "EventRow"
constexpr std::string_view unqualified(std::string_view name) {
    auto pos = name.rfind("::");
    return pos == std::string_view::npos ? name : name.substr(pos + 2);
}

// Calls f(field_desc) for every key of T in declaration order.
template <class T, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... fd) { (f(fd), ...); }, Describe<T>::fields);
}

}  // namespace quillonda::json

// Describes a record once, at global namespace scope:
//   QUILLONDA_RECORD(EventRow, field("eventId", &EventRow::event_id), field("name", &EventRow::name))
#define QUILLONDA_RECORD(Type, ...)                                                  \
    template <>                                                                      \
    struct quillonda::json::Describe<Type> {                                         \
        static constexpr std::string_view name = quillonda::json::unqualified(#Type); \
        static constexpr auto fields = [] {                                          \
            using quillonda::json::field;                                            \
            using quillonda::json::field_or_default;                                 \
            return std::make_tuple(__VA_ARGS__);                                     \
        }();                                                                         \
    };
