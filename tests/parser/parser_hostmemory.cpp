// The XML and VRML parts of the host-memory workload: documents read from files, buffers and
// streams, broken ones refused, a tree built and written, and a scene turned into a mesh.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug/exceptions.h"
#include "common/io/filesystem.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/parser.h"
#include "common/parser/xml/xmlparser.h"
#include "common/parser/xml/xmltreebuilder.h"
#include "common/parser/xml/xmltreereader.h"
#include "common/parser/xml/xmlwriter.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

namespace {

// The length comes from strlen, so the text goes out without its terminating zero and must hold no
// zero byte of its own.
void writeFile(IO::FileSystem& fileSystem, const BasicString<char>& name, const char* text)
{
    IO::FileSystem::FileStreamPtr stream = fileSystem.createNewFile(name);
    stream->write(text, std::strlen(text));
    // Closed explicitly, so the content is complete before a parser opens the file by name.
    stream->close();
}

} // namespace

// Each result is folded into ok with &&, so after a first failure the later checks are skipped
// while the cleanup still runs. The caught parse error goes into a flag of its own, and
// outcome.xml is written last, once the files are gone.
void workXML(Outcome& outcome, const char* directory)
{
    namespace XML = Parser::XML;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    IO::FileSystem* fileSystem = new (temp) IO::FileSystem();
    const BasicString<char> dir(directory);
    const BasicString<char> mainName = dir + BasicString<char>("/main.xml");
    const BasicString<char> includedName = dir + BasicString<char>("/included.xml");
    // Both files must exist before parseFile, because main.xml pulls in included.xml through its
    // xi:include element.
    writeFile(*fileSystem, includedName, "<part kind=\"inner\"><count>3</count><empty/></part>");
    writeFile(*fileSystem, mainName,
              "<?xml version=\"1.0\"?>\n<!-- a document -->\n<main version=\"2\">\n"
              "\t<name>a &amp; b &lt;&#65;&gt; and a longer tail</name>\n\t<xi:include href=\"included.xml\" "
              "parse=\"xml\"/>\n"
              "\t<position>1/2/3</position>\n</main>\n");
    bool ok = false;
    {
        // In place: the tree points into the parser's copy of the document.
        XML::XMLParser* parser = new (temp) XML::XMLParser();
        // The href in main.xml carries no directory, so the include is looked up under this root.
        parser->setIncludeRoot(dir);
        XML::XMLNodeElements* root = parser->parseFile(mainName, fileSystem);
        int version = 0;
        int count = 0;
        const char* name = nullptr;
        Math::Vec3<float> position;
        XML::XMLNodeElements* part = nullptr;
        // The order of this chain matters: root is tested before its first use, and part is read
        // only once the required lookup has set it. The lookups follow the document: name, then
        // the included part in the place of the include element, then position, where "1/2/3"
        // gives an mZ of 3.
        ok = root && root->getAttributeInt32(version, "version") && version == 2 && root->getNextText(name, "name") &&
             XML::XMLTreeReader::ReadNodeElementsReq(part, root, "part") && part->getNextInt32(count, "count") &&
             count == 3 && part->checkNextEmpty("empty") && root->getNextVec3f(position, "position") &&
             position.mZ == 3.0f;
        // Text comes out of the tree still encoded. The conversion works in place on a copy: &amp;
        // becomes &, and &#65; between &lt; and &gt; becomes A, which gives "<A>".
        BasicString<char> decoded(name);
        XML::XMLParser::convertSpecialCharacters(decoded);
        ok = ok && decoded == "a & b <A> and a longer tail";
        // Missing parts are reported with their path.
        XML::XMLNodeElements* missing = nullptr;
        // The element is absent, so false is the expected answer here; the Req variant above
        // serves elements that must exist.
        ok = ok && !XML::XMLTreeReader::ReadNodeElementsOpt(missing, root, "missing");

        // Copying: the tree owns its strings and outlives the caller's buffer.
        char buffer[] = "<list><item id=\"1\">first</item><item id=\"2\">second</item></list>";
        // The size leaves out the array's terminating zero, and true asks for the copy. From here
        // root belongs to the second document, and pointers taken from the first are no longer
        // used.
        root = parser->parseBuffer(buffer, sizeof buffer - 1, true);
        // Overwriting the source shows that the strings were copied: a tree still pointing into
        // buffer would yield x characters below.
        std::memset(buffer, 'x', sizeof buffer - 1);
        const char* second = nullptr;
        // Resets the search before the two getNextText calls. They ask for the same name, and the
        // second call must move on to the second item.
        root->initSearch();
        ok = ok && root->elements.size() == 2 && root->getNextText(second, "item") &&
             root->getNextText(second, "item") && std::strcmp(second, "second") == 0;

        auto* document = new (temp) Memory::MemoryStream("document", 64);
        document->open();
        document->write("<a><b>1</b></a>", 15);
        // Writing left the position at the end of the 15 bytes, so the parser needs it moved back
        // to the start.
        document->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        root = parser->parseStream(document);
        ok = ok && root && root->getNextInt32(count, "b") && count == 1;
        // A broken document throws with its position.
        document->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        // The 19 new bytes cover the 15 old ones completely, so no rest of the good document
        // follows. The fault is <0/>, as an XML name cannot begin with a digit.
        document->write("<a><b>1</b><0/></a>", 19);
        document->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        try {
            parser->parseStream(document);
        } catch (XML::XMLParserException* e) {
            unsigned int line = 0;
            unsigned int column = 0;
            // The parser keeps the position of the failure after throwing. The document has no
            // line break, so the line must be 1.
            parser->getError(line, column);
            outcome.xmlErrorCaught = line == 1 && e->getMessage().getLength() > 0;
            // Exceptions are thrown as pointers, so the handler that ends one must delete it.
            delete e;
        }
        delete document;
        // The roots are not deleted here, unlike the scene in workVRML, which its caller deletes.
        delete parser;
    }
    {
        XML::XMLTreeBuilder* builder = new (temp) XML::XMLTreeBuilder();
        // Attributes are added before enterSubTree and so belong to config. Elements up to the
        // matching exitSubTree land in limits, and done becomes a child of config again.
        builder->startXMLTree("config", true);
        builder->addAttribInt32("version", 3);
        builder->addAttribFloat32("scale", 1.5f);
        builder->enterSubTree("limits");
        builder->addElemUInt32("count", 12);
        builder->addElemFloat64("ratio", 0.25);
        builder->addElemVec3f("size", Math::Vec3<float>(1, 2, 3));
        builder->addElemBool("enabled", true);
        builder->addElemText("label", "a < b");
        builder->exitSubTree("limits");
        builder->addElemEmpty("done");
        auto* written = new (temp) Memory::MemoryStream("written", 64);
        written->open();
        XML::XMLWriter writer;
        writer.writeHeader(written);
        writer.writeTree(written, builder->getRoot());
        const std::string text = bytesOf(*written);
        // The label went in as "a < b" and must be escaped on the way out, or the written document
        // could not be parsed.
        ok = ok && text.find("<count>12</count>") != std::string::npos &&
             text.find("<label>a &lt; b</label>") != std::string::npos;
        delete written;
        delete builder;
    }
    fileSystem->deleteFile(mainName);
    fileSystem->deleteFile(includedName);
    delete fileSystem;
    outcome.xml = ok;
}

void workVRML(Outcome& outcome, const char* directory)
{
    namespace VRML2 = Parser::VRML2;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    IO::FileSystem* fileSystem = new (temp) IO::FileSystem();
    const BasicString<char> dir(directory);
    const BasicString<char> sceneName = dir + BasicString<char>("/scene.wrl");
    const BasicString<char> innerName = dir + BasicString<char>("/inner.wrl");
    const BasicString<char> brokenName = dir + BasicString<char>("/broken.wrl");
    writeFile(*fileSystem, innerName,
              "#VRML V2.0 utf8\n"
              "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
              "  coordIndex [ 0 1 2 3 -1 ] } }\n");
    // B is defined once and used again under a Transform. The expected mesh counts only these two
    // boxes and the included quad, so the shape inside the Switch must add nothing.
    writeFile(*fileSystem, sceneName,
              "#VRML V2.0 utf8\n# two boxes and a quad\n"
              "DEF B Shape { geometry Box { size 2 2 2 } }\n"
              "Transform { translation 5 0 0 scale 2 2 2 children [ USE B ] }\n"
              "Switch { whichChoice -1 choice [ USE B ] }\n"
              "Group { children [ Inline { url \"inner.wrl\" } ] }\n");
    // Box has two of its three size values, and the closing brace of Shape is missing.
    writeFile(*fileSystem, brokenName, "#VRML V2.0 utf8\nShape { geometry Box { size 1 1 } \n");
    bool ok = false;
    VRML2::Parser* parser = new (temp) VRML2::Parser();
    VRML2::SceneNode* root = nullptr;
    try {
        root = parser->parse(sceneName, fileSystem);
    } catch (Exceptions::Exception* e) {
        Uncounted u;
        std::printf("DBG %s\n", e->getMessage().c_str());
        if (e->getInnerException())
            std::printf("DBG inner %s\n", e->getInnerException()->getMessage().c_str());
        // The same pointer travels on to the caller, so it must not be deleted here.
        throw;
    }
    {
        Container::Vector<Math::Vec3<float>> vertices(temp);
        Container::Vector<Geom::IndexedTriangle> triangles(temp);
        VRML2::MeshGen(temp).createMesh(vertices, triangles, root);
        // Vertex 8 is the first corner of the second box: x is -1, scaled by 2 to -2, then moved
        // by 5 to 3. Translating before scaling would give 8.
        ok = vertices.size() == 8 + 8 + 4 && triangles.size() == 12 + 12 + 2 && vertices[8].mX == 3.0f;
    }
    delete root;
    delete parser;
    parser = new (temp) VRML2::Parser();
    try {
        // Should the parse succeed after all, the delete frees the scene and vrmlErrorCaught is
        // left untouched.
        delete parser->parse(brokenName, fileSystem);
    } catch (Exceptions::Exception* e) {
        outcome.vrmlErrorCaught = e->getMessage().getLength() > 0;
        delete e;
    }
    delete parser;
    fileSystem->deleteFile(sceneName);
    fileSystem->deleteFile(innerName);
    fileSystem->deleteFile(brokenName);
    delete fileSystem;
    outcome.vrml = ok;
}

} // namespace ZelmTest::HostMemory
