#include "trace/vqTracer.h"

#include <cstring>
#include <locale>
#include <string>

#include "kel/StringBase.h"

bool vqTracerWriteName(std::ostringstream& out, const vqTracerArg& arg) {
    if (arg.name != nullptr) out << arg.name;
    if (arg.value == nullptr) {
        out << "=(NULL) ";
        return false;
    }
    return true;
}

void vqTracerValue<const char16_t*>::Write(std::ostringstream& out, const char16_t* v) {
    if (v == nullptr) {
        out << "(NULL)";
        return;
    }
    const zr::kel::NarrowString narrow(v);
    out.write(narrow.c_str(), static_cast<std::streamsize>(narrow.length()));
}

char* vqTracerX::GetStringContentsA(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return buffer;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Func: " << (signature_ != nullptr ? signature_ : "") << " Args: ";
    for (unsigned i = 0; i < count_; ++i) {
        if (args_[i].formatter != nullptr) args_[i].formatter(out, args_[i]);
    }
    const std::string text = out.str();
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}
