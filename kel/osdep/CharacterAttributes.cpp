#include "kel/osdep/CharacterAttributes.h"

#include <cstdint>

namespace zr {
namespace kel {
namespace osdep {

std::locale GetDefaultSystemLocaleHelper() {
    try {
        return std::locale("");
    } catch (...) {
        return std::locale::classic();
    }
}

const std::locale& GetDefaultSystemLocale() {
    // A function-local static: built on first use, its destructor registered once by the
    // language runtime.
    static const std::locale k_DEFAULT_SYSTEM_LOCALE = GetDefaultSystemLocaleHelper();
    return k_DEFAULT_SYSTEM_LOCALE;
}

namespace {

// Builds the default system locale at module load, before any conversion runs.
struct DefaultLocaleAtLoad {
    DefaultLocaleAtLoad() { GetDefaultSystemLocale(); }
} s_defaultLocaleAtLoad;

// A byte as the facet's character: the narrow facet indexes its tables with the unsigned
// value of the byte.
inline char FacetChar(char ch) {
    return ch;
}
inline char FromFacet(char ch, char) {
    return ch;
}

// A 16-bit unit as one wide character; a mapping that leaves the 16-bit range keeps the unit.
inline wchar_t FacetChar(char16_t ch) {
    return static_cast<wchar_t>(static_cast<uint32_t>(ch));
}
inline char16_t FromFacet(wchar_t mapped, char16_t original) {
    return (mapped >= 0 && mapped <= 0xFFFF) ? static_cast<char16_t>(mapped) : original;
}

}  // namespace

template <class C>
CharacterAttributes<C>::CharacterAttributes() : CharacterAttributes(GetDefaultSystemLocale()) {}

template <class C>
CharacterAttributes<C>::CharacterAttributes(const std::locale& locale)
    : locale_(locale), facet_(&std::use_facet<Facet>(locale_)) {}

template <class C>
bool CharacterAttributes<C>::isAlphaNumeric(C ch) const {
    return facet_->is(std::ctype_base::alnum, FacetChar(ch));
}

template <class C>
bool CharacterAttributes<C>::isDigit(C ch) const {
    return facet_->is(std::ctype_base::digit, FacetChar(ch));
}

template <class C>
bool CharacterAttributes<C>::isSpace(C ch) const {
    return facet_->is(std::ctype_base::space, FacetChar(ch));
}

template <class C>
C CharacterAttributes<C>::toUpper(C ch) const {
    return FromFacet(facet_->toupper(FacetChar(ch)), ch);
}

template class CharacterAttributes<char>;
template class CharacterAttributes<char16_t>;

}  // namespace osdep
}  // namespace kel
}  // namespace zr
