// Conformance rows: small stylesheets whose results XSLT 1.0 and XPath
// 1.0 fix, each run by vekxslt on both roads (the stream target, and the
// result tree that page assembly serializes), with the modules and
// top-level parameters a row needs; rows xsltproc writes alike are
// judged against it too, after canonical XML.
#include "xstest.h"

#include <sys/stat.h>

namespace {

const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
std::string Sheet(const std::string &body) { return kHead + body + "</xsl:stylesheet>"; }
// No declaration and no indentation on the stream road, so that the two
// roads differ only where the serializers do.
const std::string kPlain = "<xsl:output method='xml' omit-xml-declaration='yes'/>";
const std::string kDoc = "<doc><a>1</a></doc>";
const std::string kNsDoc = "<doc xmlns='urn:d'><x xmlns=''><y/><z xmlns='urn:d'><w/></z></x></doc>";

struct Module {
    const char *file;
    std::string text;
};

struct Row {
    const char *name;
    std::string sheet;                  // the whole main module
    std::vector<Module> modules;        // further files beside it
    std::vector<std::string> args;      // options before the file names
    int status;
    std::string stream;                 // standard output, or the start of the message
    std::string tree;                   // the same on the result-tree road; "=" for the stream's
    bool peer;
    std::string source = kDoc;
};

const Row kRows[] = {
    // A top-level variable bound in an imported module and again in the
    // importing one: the importer's holds, in its own templates and in the
    // imported module's, with or without parameters given from outside.
    {"variable-imported-and-importing",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:param name='p'/><xsl:variable name='v' select='\"main\"'/>"
           "<xsl:template match='/'><o><xsl:value-of select='$v'/><xsl:apply-templates/></o></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:variable name='v' select='\"imp\"'/><xsl:template match='a'>,<xsl:value-of select='$v'/>"
                        "</xsl:template>")}},
     {}, 0, "<o>main,main</o>", "=", true},
    {"variable-imported-with-parameters",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:param name='p'/><xsl:variable name='v' select='\"main\"'/>"
           "<xsl:template match='/'><o><xsl:value-of select='concat($v,$p)'/></o></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:variable name='v' select='\"imp\"'/>")}},
     {"-s", "p", "x", "-p", "q", "1"}, 0, "<o>mainx</o>", "=", true},
    // Of parameters bound at two precedences the importer's is the one
    // the caller's value replaces.
    {"parameter-imported-and-importing",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:param name='p' select='\"main\"'/>"
           "<xsl:template match='/'><o><xsl:value-of select='$p'/></o></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:param name='p' select='\"imp\"'/>")}},
     {"-s", "p", "x"}, 0, "<o>x</o>", "=", true},
    {"variable-twice-in-one-module",
     Sheet("<xsl:variable name='v' select='1'/><xsl:variable name='v' select='2'/>"
           "<xsl:template match='/'><o><xsl:value-of select='$v'/></o></xsl:template>"),
     {}, {"-s", "p", "x"}, 1, "VEZ-00339: top-level variable v is declared more than once at one import precedence", "=",
     false},
    {"variable-twice-through-include",
     Sheet("<xsl:include href='inc.xsl'/><xsl:variable name='v' select='1'/>"
           "<xsl:template match='/'><o><xsl:value-of select='$v'/></o></xsl:template>"),
     {{"inc.xsl", Sheet("<xsl:variable name='v' select='2'/>")}}, {}, 1, "VEZ-00339", "=", false},
    // An output encoding the toolkit does not know is written as UTF-8.
    {"encoding-unknown",
     Sheet("<xsl:output method='xml' encoding='x-unknown'/><xsl:template match='/'><o>\xc3\xa9</o></xsl:template>"), {}, {}, 0,
     "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<o>\xc3\xa9</o>", "<o>\xc3\xa9</o>", false},
    {"encoding-unknown-names",
     Sheet("<xsl:output method='text' encoding='EBCDIC-CP-IT'/><xsl:output encoding='ISO-2022-JP'/>"
           "<xsl:template match='/'>\xc3\xa9<xsl:value-of select='doc/a'/></xsl:template>"), {}, {"-s", "p", "x"}, 0,
     "\xc3\xa9" "1", "\xc3\xa9" "1\n", false},
    // Text before the first element chooses no method: the markup after
    // it stays, and "&" is escaped.
    {"text-before-first-element",
     Sheet("<xsl:template match='/'>t&amp;<o>u</o></xsl:template>"), {}, {}, 0, "t&#38;<o>u</o>",
     "t&amp;\n<o>u</o>", false},
    {"text-before-html",
     Sheet("<xsl:template match='/'>t<html><br/></html></xsl:template>"), {}, {}, 0, "t<html>\n   <br></br>\n</html>",
     "t\n<html><br/></html>", false},
    // xsl:apply-imports with no imported rule for the node: the built-in
    // rules go on through the children.
    {"apply-imports-built-in",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:template match='doc'><o><xsl:apply-imports/></o>"
           "</xsl:template><xsl:template match='a'>[<xsl:apply-imports/>]</xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:template match='b'/>")}}, {}, 0, "<o>[1]</o>", "=", true},
    // xsl:number that counts nothing writes nothing of its format.
    {"number-counts-nothing",
     Sheet(kPlain + "<xsl:template match='/'><o><xsl:for-each select='doc/a'><xsl:number count='q' format='(1) '/>|"
           "<xsl:number level='multiple' count='q' format='((1.a)) '/>|<xsl:number format='(1) '/></xsl:for-each></o>"
           "</xsl:template>"),
     {}, {}, 0, "<o>||(1) </o>", "=", true},
    // level="any" makes a list of one number, the count, whatever it is
    // (xsltproc writes nothing for 0).
    {"number-any-counts-zero",
     Sheet(kPlain + "<xsl:template match='/'><o><xsl:for-each select='doc/a'><xsl:number level='any' count='q' "
           "format='(1) '/></xsl:for-each></o></xsl:template>"),
     {}, {}, 0, "<o>(0) </o>", "=", false},
    // A copy keeps the default namespace its elements were in, undeclared
    // and declared again below the copy's root.
    {"copy-of-default-namespaces",
     Sheet(kPlain + "<xsl:template match='/'><r><o xmlns='urn:d'><xsl:copy-of select='*/*'/></o>"
           "<xsl:copy-of select='*'/></r></xsl:template>"),
     {}, {}, 0,
     "<r><o xmlns=\"urn:d\"><x xmlns=\"\"><y></y><z xmlns=\"urn:d\"><w></w></z></x></o>"
     "<doc xmlns=\"urn:d\"><x xmlns=\"\"><y></y><z xmlns=\"urn:d\"><w></w></z></x></doc></r>",
     "<r><o xmlns=\"urn:d\"><x xmlns=\"\"><y/><z xmlns=\"urn:d\"><w/></z></x></o>"
     "<doc xmlns=\"urn:d\"><x xmlns=\"\"><y/><z xmlns=\"urn:d\"><w/></z></x></doc></r>", true, kNsDoc},
    // namespace-alias to #default: the element loses its prefix and is in
    // the default namespace, or in none where none is declared.
    {"namespace-alias-to-no-namespace",
     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:a='urn:a'>" + kPlain +
         "<xsl:namespace-alias stylesheet-prefix='a' result-prefix='#default'/><xsl:template match='/'><a:o><a:p/></a:o>"
         "</xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<o><p></p></o>", "<o><p/></o>", true},
    // (xsltproc keeps the prefix, bound to the default namespace's URI.)
    {"namespace-alias-to-default",
     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:a='urn:a' xmlns='urn:x'>" +
         kPlain + "<xsl:namespace-alias stylesheet-prefix='a' result-prefix='#default'/><xsl:template match='/'>"
         "<a:o a:t='1'><a:p/></a:o></xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<o a:t=\"1\" xmlns=\"urn:x\" xmlns:a=\"urn:x\"><p></p></o>",
     "<o a:t=\"1\" xmlns=\"urn:x\" xmlns:a=\"urn:x\"><p/></o>", false},
    // An xsl:variable with no content and no select is the empty string.
    {"variable-empty-is-empty-string",
     Sheet(kPlain + "<xsl:variable name='g'/><xsl:template match='/'><xsl:param name='p'/><xsl:variable name='l'/>"
           "<o><xsl:if test='$g'>g</xsl:if><xsl:if test='$l'>l</xsl:if><xsl:if test='$p'>p</xsl:if>"
           "<xsl:value-of select='concat(string-length($g), \",\", string-length($l))'/></o></xsl:template>"),
     {}, {}, 0, "<o>0,0</o>", "=", true},
    // A value passed for a parameter the template does not declare is not
    // seen in it: there the name is the top-level one.
    {"with-param-undeclared",
     Sheet(kPlain + "<xsl:param name='q' select='\"top\"'/><xsl:template match='/'><o><xsl:call-template name='t'>"
           "<xsl:with-param name='q' select='\"passed\"'/><xsl:with-param name='p' select='\"p\"'/>"
           "</xsl:call-template><xsl:apply-templates select='doc/a'><xsl:with-param name='q' select='\"passed\"'/>"
           "</xsl:apply-templates></o></xsl:template><xsl:template name='t'><xsl:param name='p'/>"
           "<xsl:value-of select='concat($p,$q)'/></xsl:template><xsl:template match='a'>,<xsl:value-of select='$q'/>"
           "</xsl:template>"),
     {}, {}, 0, "<o>ptop,top</o>", "=", true},
    // The top level is in no order: a definition may use one declared
    // after it, in the same module or another; one that needs itself is
    // unbound.
    {"variable-forward-reference",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:variable name='a' select='concat($b,$i)'/>"
           "<xsl:variable name='b' select='count(//a)'/><xsl:template match='/'><o><xsl:value-of select='concat($a,$j)'/>"
           "</o></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:variable name='i' select='\"i\"'/><xsl:variable name='j' select='$b + 1'/>")}}, {}, 0,
     "<o>1i2</o>", "=", true},
    {"variable-circular",
     Sheet("<xsl:variable name='a' select='$b'/><xsl:variable name='b' select='$a'/><xsl:template match='/'><o/>"
           "</xsl:template>"),
     {}, {}, 1, "VEZ-00410", "=", false},
    // Keys: every declaration of a name counts, current() in use is the
    // node indexed, a key of an imported module is one of the stylesheet,
    // and key() looks in the document of the context node.
    {"keys",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:key name='k' match='a' use='.'/><xsl:key name='k' match='b' "
           "use='@v'/><xsl:key name='c' match='a' use='concat(current()/@n, .)'/><xsl:template match='/'><o>"
           "<xsl:value-of select=\"concat(count(key('k','1')), count(key('c','x1')), count(key('i','1')))\"/>,"
           "<xsl:for-each select=\"document('other.xml')\"><xsl:value-of select=\"count(key('k','2'))\"/>"
           "</xsl:for-each>,<xsl:value-of select=\"count(key('k','2'))\"/></o></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:key name='i' match='a' use='.'/>")},
      {"other.xml", "<doc><a>2</a><a>2</a><b v='2'/></doc>"}},
     {}, 0, "<o>211,3,0</o>", "=", true, "<doc><a n='x'>1</a><b v='1'/></doc>"},
    // Attribute sets: the importer's attribute beats the imported one,
    // merged declarations keep the sets each one uses, and xsl:copy of
    // the root applies none (to the element it stands in neither).
    {"attribute-sets",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:attribute-set name='s'><xsl:attribute name='x'>main"
           "</xsl:attribute></xsl:attribute-set><xsl:attribute-set name='m' use-attribute-sets='u1'><xsl:attribute "
           "name='p'>1</xsl:attribute></xsl:attribute-set><xsl:attribute-set name='m' use-attribute-sets='u2'>"
           "<xsl:attribute name='q'>2</xsl:attribute></xsl:attribute-set><xsl:attribute-set name='u1'><xsl:attribute "
           "name='a1'>1</xsl:attribute></xsl:attribute-set><xsl:attribute-set name='u2'><xsl:attribute name='a2'>2"
           "</xsl:attribute></xsl:attribute-set><xsl:template match='/'><o xsl:use-attribute-sets='s m'><i>"
           "<xsl:for-each select='/'><xsl:copy use-attribute-sets='s'>t</xsl:copy></xsl:for-each></i></o>"
           "<xsl:variable name='f'><xsl:for-each select='/'><xsl:copy use-attribute-sets='s'/></xsl:for-each>"
           "</xsl:variable></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:attribute-set name='s'><xsl:attribute name='x'>imp</xsl:attribute><xsl:attribute "
                        "name='y'>imp</xsl:attribute></xsl:attribute-set>")}},
     {}, 0, "<o y=\"imp\" x=\"main\" a1=\"1\" a2=\"2\" p=\"1\" q=\"2\"><i>t</i></o>", "=", true},
    // The attributes a main module's set gets through use-attribute-sets
    // come after those of an imported set of the same name, and win.
    {"attribute-set-uses-over-import",
     Sheet("<xsl:import href='imp.xsl'/>" + kPlain + "<xsl:attribute-set name='base'><xsl:attribute name='a'>main"
           "</xsl:attribute></xsl:attribute-set><xsl:attribute-set name='s' use-attribute-sets='base'/>"
           "<xsl:template match='/'><o xsl:use-attribute-sets='s'/></xsl:template>"),
     {{"imp.xsl", Sheet("<xsl:attribute-set name='s'><xsl:attribute name='a'>imp</xsl:attribute><xsl:attribute "
                        "name='i'>imp</xsl:attribute></xsl:attribute-set>")}},
     {}, 0, "<o i=\"imp\" a=\"main\"></o>", "<o i=\"imp\" a=\"main\"/>", true},
    // A variable of a with-param's content is in scope in that content.
    {"variable-in-with-param-content",
     Sheet(kPlain + "<xsl:template match='/'><xsl:variable name='a' select=\"'caller'\"/><xsl:call-template name='t'>"
           "<xsl:with-param name='a' select=\"'param'\"/><xsl:with-param name='p'><xsl:variable name='v' select=\"'V'\"/>"
           "<xsl:value-of select='$v'/>-<xsl:value-of select='$a'/></xsl:with-param></xsl:call-template></xsl:template>"
           "<xsl:template name='t'><xsl:param name='a'/><xsl:param name='p'/><o><xsl:value-of select='$p'/>,"
           "<xsl:value-of select='$a'/></o></xsl:template>"),
     {}, {}, 0, "<o>V-caller,param</o>", "=", true},
    // namespace-alias from the default namespace: unprefixed literal
    // result elements take the result prefix's namespace.
    {"namespace-alias-from-default",
     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns='urn:d' xmlns:r='urn:r'>" +
         kPlain + "<xsl:namespace-alias stylesheet-prefix='#default' result-prefix='r'/><xsl:template match='/'>"
         "<o><p/></o></xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<o xmlns=\"urn:r\" xmlns:r=\"urn:r\"><p></p></o>", "<o xmlns=\"urn:r\" xmlns:r=\"urn:r\"><p/></o>", true},
    // stylesheet-prefix='#default' where no default namespace is declared
    // names the null namespace (XSLT 1.0, 7.1.1): the literal result
    // elements in no namespace take the result prefix and its namespace;
    // their attributes stay in none.
    {"namespace-alias-from-no-namespace",
     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:bb='urn:bb'>" + kPlain +
         "<xsl:namespace-alias stylesheet-prefix='#default' result-prefix='bb'/><xsl:template match='/'>"
         "<root a='1'><kid/></root></xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<bb:root a=\"1\" xmlns:bb=\"urn:bb\"><bb:kid></bb:kid></bb:root>",
     "<bb:root a=\"1\" xmlns:bb=\"urn:bb\"><bb:kid/></bb:root>", true},
    // element-available takes an unprefixed name in the default namespace.
    {"element-available-default-namespace",
     "<stylesheet version='1.0' xmlns='http://www.w3.org/1999/XSL/Transform'><output method='xml' "
     "omit-xml-declaration='yes'/><template match='/'><value-of select=\"element-available('apply-templates')\"/>,"
     "<value-of select=\"element-available('template')\"/></template></stylesheet>",
     {}, {}, 0, "true,false", "true,false\n", true},
    // document() with a node as second argument resolves against that
    // node's base URI, the source file's, not the module's.
    {"document-relative-to-source",
     Sheet("<xsl:import href='sub/imp.xsl'/>" + kPlain),
     {{"sub/imp.xsl", Sheet("<xsl:template match='/'><o><xsl:value-of select=\"document('other.xml', /)/doc/a\"/>"
                            "</o></xsl:template>")},
      {"other.xml", "<doc><a>2</a></doc>"}},
     {}, 0, "<o>2</o>", "=", true},
    // Sorting is stable: equal numbers, however written, and keys that
    // are not numbers keep document order, in either order; data-type and
    // order are attribute value templates.  (Not-a-number keys come last
    // ascending and first descending, where xsltproc puts them first.)
    {"sort-stable-and-templates",
     Sheet(kPlain + "<xsl:template match='/'><o><xsl:for-each select='doc/n'><xsl:sort select='.' data-type='number'/>"
           "<xsl:value-of select='@i'/></xsl:for-each>|<xsl:for-each select='doc/n'><xsl:sort select='.' "
           "data-type='{/doc/@t}' order='{/doc/@o}' case-order='{/doc/@c}'/><xsl:value-of select='@i'/></xsl:for-each>"
           "</o></xsl:template>"),
     {}, {}, 0, "<o>eabdcf|cfabde</o>", "=", false,
     "<doc t='number' o='descending' c='upper-first'><n i='a'>1.0</n><n i='b'>1</n><n i='c'>x</n><n i='d'>01</n>"
     "<n i='e'>0</n><n i='f'>y</n></doc>"},
    // element-available answers for instructions, xsl:fallback among
    // them and xsl:template not; beside an instruction that is known,
    // xsl:fallback writes nothing.  (xsltproc also counts xsl:param.)
    {"fallback-and-element-available",
     Sheet(kPlain + "<xsl:template match='/'><o><xsl:value-of select=\"concat(element-available('xsl:fallback'), "
           "element-available('xsl:template'), element-available('xsl:for-each'), element-available('xsl:param'))\"/>"
           "<xsl:for-each select='doc'><xsl:fallback>no</xsl:fallback>y</xsl:for-each><xsl:fallback>no</xsl:fallback>"
           "</o></xsl:template>"),
     {}, {}, 0, "<o>truefalsetruefalsey</o>", "=", false},
    // Forwards-compatible mode (a later version on the stylesheet or on a
    // literal result element): an unknown instruction runs its
    // xsl:fallback children in order, and one without any is an error
    // only when it is instantiated.
    {"unknown-instruction-fallback",
     "<xsl:stylesheet version='2.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + kPlain +
         "<xsl:template match='/'><o><xsl:frob select='1'><xsl:fallback>F<xsl:variable name='v' select='doc/a'/>"
         "<xsl:value-of select='$v'/></xsl:fallback>x<xsl:fallback>G</xsl:fallback></xsl:frob>"
         "<xsl:if test='false()'><xsl:zap/></xsl:if></o></xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<o>F1G</o>", "=", true},
    {"unknown-instruction-literal-version",
     Sheet(kPlain + "<xsl:template match='/'><o xsl:version='3.0'><xsl:zap><xsl:fallback>L</xsl:fallback></xsl:zap></o>"
                    "</xsl:template>"),
     {}, {}, 0, "<o>L</o>", "=", true},
    {"unknown-instruction-instantiated",
     "<xsl:stylesheet version='2.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'><o>"
     "<xsl:zap/></o></xsl:template></xsl:stylesheet>",
     {}, {}, 1, "VEZ-00302", "=", false},
    // Every version but 1.0 is forwards-compatible, 1.1 too (XSLT 1.0, 2.5).
    {"unknown-instruction-version-1.1",
     "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + kPlain +
         "<xsl:template match='/'><out><xsl:frobnicate><xsl:fallback>fallback-1</xsl:fallback></xsl:frobnicate></out>"
         "</xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<out>fallback-1</out>", "=", true},
    {"unknown-instruction-version-1.1-not-instantiated",
     "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + kPlain +
         "<xsl:frob-top/><xsl:template match='/'><out><xsl:if test='false()'><xsl:frobnicate/></xsl:if>ok</out>"
         "</xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<out>ok</out>", "=", false},   // xsltproc stops at the unknown elements
    {"unknown-instruction-version-1.1-instantiated",
     "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'><o>"
     "<xsl:frobnicate/></o></xsl:template></xsl:stylesheet>",
     {}, {}, 1, "VEZ-00302", "=", false},
    {"unknown-instruction-version-1",
     Sheet("<xsl:template match='/'><xsl:zap><xsl:fallback>L</xsl:fallback></xsl:zap></xsl:template>"),
     {}, {}, 1, "VEZ-00302", "=", false},
    // A local binding may not shadow another of the same expanded name in
    // its template: two prefixes of one namespace name one variable, a
    // prefixed and an unprefixed name two.
    {"local-variable-same-expanded-name",
     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:p='urn:n' xmlns:q='urn:n'>"
     "<xsl:template match='/'><xsl:variable name='p:v' select='1'/><xsl:variable name='q:v' select='2'/><o/>"
     "</xsl:template></xsl:stylesheet>",
     {}, {}, 1, "VEZ-00303", "=", false},
    {"local-variable-other-expanded-name",
     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:p='urn:n'>" + kPlain +
         "<xsl:template match='/'><xsl:variable name='v' select='1'/><xsl:variable name='p:v' select='2'/>"
         "<o><xsl:value-of select='concat($v, $p:v)'/></o></xsl:template></xsl:stylesheet>",
     {}, {}, 0, "<o xmlns:p=\"urn:n\">12</o>", "=", true},
    // Named templates: the highest import precedence holds, also for a
    // module imported through an include; two at one precedence are an
    // error.  A computed element name that is no QName is refused.
    {"named-template-precedence",
     Sheet(kPlain + "<xsl:template name='t'>main</xsl:template><xsl:include href='inc.xsl'/><xsl:template match='/'><o>"
           "<xsl:call-template name='t'/></o></xsl:template>"),
     {{"inc.xsl", Sheet("<xsl:import href='imp.xsl'/>")}, {"imp.xsl", Sheet("<xsl:template name='t'>imp</xsl:template>")}},
     {}, 0, "<o>main</o>", "=", true},
    {"named-template-twice",
     Sheet("<xsl:template name='t'>1</xsl:template><xsl:template name='t'>2</xsl:template>"
           "<xsl:template match='/'><o><xsl:call-template name='t'/></o></xsl:template>"),
     {}, {}, 1, "VEZ-00339: template t is declared more than once at one import precedence", "=", false},
    {"element-name-invalid",
     Sheet("<xsl:template match='/'><o><xsl:element name='{concat(1, \"a\")}'/></o></xsl:template>"), {}, {}, 1,
     "VEZ-00303", "=", false},
    // xsl:decimal-format takes namespace declarations and attributes of
    // other namespaces; an attribute of its own it does not know stays
    // an error.
    {"decimal-format-foreign-attributes",
     Sheet(kPlain + "<xsl:decimal-format name='f' decimal-separator=',' xmlns:q='urn:q' q:note='x' xmlns='urn:d'/>"
           "<xsl:template match='/'><o><xsl:value-of select=\"format-number(1.5, '0,0', 'f')\"/></o></xsl:template>"),
     {}, {}, 0, "<o>1,5</o>", "=", true},
    {"decimal-format-unknown-attribute",
     Sheet("<xsl:decimal-format name='f' note='x'/><xsl:template match='/'><o/></xsl:template>"), {}, {}, 1,
     "VEZ-00303", "=", false},
    // level="any" numbers go on from the node numbered before, forward
    // and backward, with from, and with the default count of each name.
    {"number-any-orders",
     Sheet(kPlain + "<xsl:template match='/'><o><xsl:for-each select='//a|//b'><xsl:number level='any'/>"
           "<xsl:number level='any' count='a' from='s'/>,</xsl:for-each>|<xsl:for-each select='//a'>"
           "<xsl:sort select='position()' data-type='number' order='descending'/><xsl:number level='any'/>,"
           "</xsl:for-each></o></xsl:template>"),
     {}, {}, 0, "<o>11,21,11,32,43,23,|4,3,2,1,</o>", "=", true,
     "<doc><a/><s><a/><b/><a><a/></a></s><b/></doc>"},
    // Many level="any" instructions of different patterns in turn, more
    // than are remembered at once: each goes on from its own last node or
    // counts anew, and none takes another's count.
    {"number-any-patterns-in-turn",
     Sheet(kPlain + "<xsl:template match='/'><o><xsl:for-each select='//a|//b|//c'><xsl:number level='any' count='a'/>."
           "<xsl:number level='any' count='b'/>.<xsl:number level='any' count='a|b' from='s'/>.<xsl:number level='any'/>."
           "<xsl:number level='any' count='*'/>.<xsl:number level='any' count='c|s'/>.<xsl:number level='any' "
           "count='node()'/>.<xsl:number level='any' count='a' from='b'/>.<xsl:number level='any' count='b|c'/>,"
           "</xsl:for-each></o></xsl:template>"),
     {}, {}, 0,
     "<o>1.0.1.1.2.0.2.1.0,1.1.1.1.4.1.4.0.1,2.1.2.2.5.1.5.1.1,2.1.2.1.6.2.6.1.2,2.2.3.2.7.2.7.0.3,"
     "3.2.4.3.8.2.8.1.3,3.3.5.3.9.2.9.0.4,</o>",
     "=", true, "<doc><a/><s><b/><a/><c/><b/></s><a/><b/></doc>"},
    // Only a parameter takes a value from outside.
    {"variable-not-set-from-outside",
     Sheet(kPlain + "<xsl:variable name='v' select='\"own\"'/><xsl:template match='/'><o><xsl:value-of select='$v'/>"
           "</o></xsl:template>"),
     {}, {"-s", "v", "x"}, 0, "<o>own</o>", "=", true},
};

std::string Canonical(const TempDir &dir, const std::string &xml)
{
    std::string f = dir.File("c14n.xml");
    WriteFile(f, xml);
    ProcResult p = RunProcess({"/usr/bin/xmllint", "--c14n", f}, {});
    return p.status == 0 ? p.out : "(not well-formed) " + xml;
}

ProcResult Vekxslt(const TempDir &dir, const Row &r, bool tree)
{
    std::vector<std::string> argv = {MARLPOST_BIN_DIR "/vekxslt"};
    if (tree) argv.push_back("-d");
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    argv.push_back(dir.File("main.xsl"));
    argv.push_back(dir.File("doc.xml"));
    return RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
}

TEST(Conform, BothRoads)
{
    for (const Row &r : kRows) {
        TempDir dir;
        WriteFile(dir.File("main.xsl"), r.sheet);
        WriteFile(dir.File("doc.xml"), r.source);
        mkdir(dir.File("sub").c_str(), 0700);
        for (const Module &m : r.modules) WriteFile(dir.File(m.file), m.text);
        for (bool tree : {false, true}) {
            ProcResult p = Vekxslt(dir, r, tree);
            const std::string &want = tree && r.tree != "=" ? r.tree : r.stream;
            EXPECT_EQ(p.status, r.status) << r.name << (tree ? " tree\n" : " stream\n") << p.out << p.err;
            if (r.status) EXPECT_EQ(p.err.compare(0, want.size(), want), 0) << r.name << (tree ? " tree\n" : " stream\n") << p.err;
            else EXPECT_EQ(p.out, want) << r.name << (tree ? " tree" : " stream");
        }
        if (!r.peer) continue;
        std::vector<std::string> argv = {"/usr/bin/xsltproc"};
        for (size_t i = 0; i + 2 < r.args.size(); i += 3)
            argv.insert(argv.end(), {r.args[i] == "-s" ? "--stringparam" : "--param", r.args[i + 1], r.args[i + 2]});
        argv.push_back(dir.File("main.xsl"));
        argv.push_back(dir.File("doc.xml"));
        ProcResult peer = RunProcess(argv, {});
        ASSERT_EQ(peer.status, 0) << r.name << peer.err;
        EXPECT_EQ(Canonical(dir, Vekxslt(dir, r, true).out), Canonical(dir, peer.out)) << r.name;
    }
}

}  // namespace
