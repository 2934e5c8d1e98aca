#include "trace/vqTracer.h"

#include <cstring>
#include <locale>
#include <string>

#include "kel/StringBase.h"
#include "kel/osdep/path.h"

namespace {
void WriteText(std::ostringstream& out, const zr::kel::NarrowString& narrow) {
    out.write(narrow.c_str(), static_cast<std::streamsize>(narrow.length()));
}
}  // namespace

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
    WriteText(out, zr::kel::NarrowString(v));
}

void vqTracerValue<ExpertName>::Write(std::ostringstream& out, const ExpertName& v) {
    if (v.programmaticName != nullptr && !v.programmaticName->empty()) {
        WriteText(out, zr::kel::NarrowString(*v.programmaticName));
    } else if (v.modulePath != nullptr) {
        WriteText(out, zr::kel::NarrowString(zr::kel::osdep::GetFileNamePart(*v.modulePath)));
    }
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
