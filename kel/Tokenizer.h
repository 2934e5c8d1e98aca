// Splits a wide or narrow string at delimiter units. With returnEmptyTokens false, runs of
// delimiters (also at the start and the end) separate tokens and no token is empty; with it
// true, every delimiter ends one token, so n delimiters give n + 1 tokens.
#ifndef ZR_KEL_TOKENIZER_H
#define ZR_KEL_TOKENIZER_H

#include <cstdint>

#include "kel/SafeInteger.h"
#include "kel/StringBase.h"

namespace zr {
namespace kel {

template <class S>
class Tokenizer {
public:
    using unit_type = typename S::unit_type;

    Tokenizer(const S& source, const S& delimiters, bool returnEmptyTokens)
        : source_(source),
          delimiters_(delimiters),
          position_(0),
          length_(source_.length()),
          returnEmptyTokens_(returnEmptyTokens) {
        skipDelimiters();
    }
    virtual ~Tokenizer() = default;

    bool hasMoreTokens() const noexcept {
        return returnEmptyTokens_ ? position_ <= length_ : position_ < length_;
    }

    // The units up to the next delimiter (or the end); then steps over that delimiter and,
    // without empty tokens, over the delimiters that follow.
    S nextToken() {
        const size_type start = position_;
        while (position_ < length_ && !isDelimiter(source_[position_])) ++position_;
        S token = position_ > start ? S(source_.c_str() + start, position_ - start) : S();
        stepOver();
        return token;
    }

    // The stepping of nextToken without building the token. A token runs from the position
    // before the call up to the position after it, less one.
    void skipToken() {
        while (position_ < length_ && !isDelimiter(source_[position_])) ++position_;
        stepOver();
    }

    size_type position() const noexcept { return position_; }

    void skipDelimiters() {
        if (returnEmptyTokens_) return;
        while (position_ < length_ && isDelimiter(source_[position_])) ++position_;
    }

private:
    // Over the delimiter that ended the token, or past the end (once: the position never
    // runs beyond length + 1 however often the caller asks).
    void stepOver() {
        if (position_ <= length_) ++position_;
        skipDelimiters();
    }

    bool isDelimiter(unit_type unit) const { return delimiters_.find(unit) != S::npos; }

    S source_;
    S delimiters_;
    size_type position_;
    size_type length_;
    bool returnEmptyTokens_;
};

}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_TOKENIZER_H
