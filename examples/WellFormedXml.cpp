// The example's XML check: exits 0 when the file named on the command line is one well-formed
// XML document, else 1 with the parser's complaint on standard error.
#include <libxml/parser.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: example-xml-check FILE\n");
        return 2;
    }
    xmlDocPtr doc = xmlReadFile(argv[1], nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return 1;  // libxml2 has printed the reason
    xmlFreeDoc(doc);
    return 0;
}
