// Character classes (alphanumeric, decimal digit, white space) and the upper-case mapping of a
// locale's character-classification facet, for bytes and for 16-bit wide units.
#ifndef ZR_KEL_OSDEP_CHARACTERATTRIBUTES_H
#define ZR_KEL_OSDEP_CHARACTERATTRIBUTES_H

#include <locale>

namespace zr {
namespace kel {
namespace osdep {

// The locale of the empty name (the system's default, from the environment) for all
// categories; the classic "C" locale when that cannot be built.
std::locale GetDefaultSystemLocaleHelper();
// The default system locale, built once (at module load) and destroyed once at exit.
const std::locale& GetDefaultSystemLocale();

namespace detail {
template <class C>
struct CharacterFacet;
template <>
struct CharacterFacet<char> {
    using type = std::ctype<char>;
};
// The wide units are classified through the wide facet, one unit as one character.
template <>
struct CharacterFacet<char16_t> {
    using type = std::ctype<wchar_t>;
};
}  // namespace detail

// C is char (bytes, classified as unsigned values) or char16_t (16-bit units).
template <class C>
class CharacterAttributes {
public:
    // The classes of the default system locale.
    CharacterAttributes();
    // The classes of the given locale.
    explicit CharacterAttributes(const std::locale& locale);

    bool isAlphaNumeric(C ch) const;
    bool isDigit(C ch) const;
    bool isSpace(C ch) const;
    C toUpper(C ch) const;

private:
    using Facet = typename detail::CharacterFacet<C>::type;

    std::locale locale_;
    const Facet* facet_;  // owned by locale_
};

extern template class CharacterAttributes<char>;
extern template class CharacterAttributes<char16_t>;

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_CHARACTERATTRIBUTES_H
