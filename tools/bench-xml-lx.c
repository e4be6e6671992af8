/* The libxml2 side of tools/bench-xml, a black box called through its own
 * interfaces: a tree (xmlReadFile), SAX2 callbacks that count as the
 * toolkit's SAX callbacks do (one per element start and end, the length
 * of each text), and the reader (xmlTextReader, counting every node and
 * measuring each text).  Entities are substituted in every mode, as the
 * toolkit does.  Save mode reads a tree and saves it to a second file
 * (xmlSaveFile, no formatting); its seconds are those of the save alone.
 * Prints one line
 *   <mode> <ok|error N> seconds=<wall> events=<n> chars=<n>
 * Built by the script with the compiler and libxml2's development files;
 * it is no part of the product. */
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

struct count {
    unsigned long events;
    unsigned long chars;
};

/* The SAX2 defaults that expand entities take the parser context as
 * their user data, so the callbacks count here. */
static struct count g_sax;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void on_start(void *c, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri, int nns,
                     const xmlChar **ns, int nattr, int ndef, const xmlChar **attrs)
{
    (void)c, (void)local, (void)prefix, (void)uri, (void)nns, (void)ns, (void)nattr, (void)ndef, (void)attrs;
    g_sax.events++;
}

static void on_end(void *c, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri)
{
    (void)c, (void)local, (void)prefix, (void)uri;
    g_sax.events++;
}

static void on_text(void *c, const xmlChar *text, int len)
{
    (void)c, (void)text;
    g_sax.events++;
    g_sax.chars += (unsigned long)len;
}

static int run_sax(const char *path, struct count *k)
{
    xmlParserCtxtPtr p = xmlCreateFileParserCtxt(path);
    if (!p) return -1;
    xmlSAXHandler *h = p->sax;
    /* The default SAX2 handler, with the tree-building callbacks of
     * elements and text replaced by counting ones; declarations and
     * entity lookups stay, so that references are expanded. */
    h->startElementNs = on_start;
    h->endElementNs = on_end;
    h->characters = on_text;
    h->ignorableWhitespace = on_text;
    h->cdataBlock = on_text;
    h->reference = NULL;
    h->comment = NULL;
    h->processingInstruction = NULL;
    xmlCtxtUseOptions(p, XML_PARSE_NOENT | XML_PARSE_HUGE);
    xmlParseDocument(p);
    int rc = p->wellFormed ? 0 : 1;
    if (p->myDoc) xmlFreeDoc(p->myDoc);
    xmlFreeParserCtxt(p);
    *k = g_sax;
    return rc;
}

static int run_dom(const char *path)
{
    xmlDocPtr doc = xmlReadFile(path, NULL, XML_PARSE_NOENT | XML_PARSE_HUGE);
    if (!doc) return 1;
    xmlFreeDoc(doc);
    return 0;
}

static int run_save(const char *path, const char *out, double *secs)
{
    xmlDocPtr doc = xmlReadFile(path, NULL, XML_PARSE_NOENT | XML_PARSE_HUGE);
    if (!doc) return 1;
    double t0 = now();
    int n = xmlSaveFile(out, doc);
    *secs = now() - t0;
    xmlFreeDoc(doc);
    return n < 0 ? 1 : 0;
}

static int run_pull(const char *path, struct count *k)
{
    xmlTextReaderPtr r = xmlReaderForFile(path, NULL, XML_PARSE_NOENT | XML_PARSE_HUGE);
    if (!r) return -1;
    int ret;
    while ((ret = xmlTextReaderRead(r)) == 1) {
        k->events++;
        int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
            type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) {
            const xmlChar *v = xmlTextReaderConstValue(r);
            if (v) k->chars += (unsigned long)xmlStrlen(v);
        }
    }
    xmlFreeTextReader(r);
    return ret == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    int save = argc == 4 && !strcmp(argv[1], "save");
    if (!save && (argc != 3 || (strcmp(argv[1], "dom") && strcmp(argv[1], "sax") && strcmp(argv[1], "pull")))) {
        fprintf(stderr, "usage: bench_xml_lx dom|sax|pull FILE | save FILE OUT\n");
        return 2;
    }
    LIBXML_TEST_VERSION
    struct count k = {0, 0};
    double t0 = now(), saved = 0;
    int rc = save                        ? run_save(argv[2], argv[3], &saved)
             : !strcmp(argv[1], "dom")   ? run_dom(argv[2])
             : !strcmp(argv[1], "sax")   ? run_sax(argv[2], &k)
                                         : run_pull(argv[2], &k);
    double t1 = save ? t0 + saved : now();
    if (rc) printf("%s error %d", argv[1], rc);
    else printf("%s ok", argv[1]);
    printf(" seconds=%.3f events=%lu chars=%lu\n", t1 - t0, k.events, k.chars);
    xmlCleanupParser();
    return rc ? 1 : 0;
}
