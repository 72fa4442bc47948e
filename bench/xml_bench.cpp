// The XML parser beside pugixml (in place), expat and libxml2 on the same generated data-style
// documents of 1 MiB and 64 MiB, and the writer beside pugixml's writer on the same tree.
// Every peer allocates through the same counting functions over malloc, so the peak memory of
// one parse (the input buffer not counted) is reported beside the speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "common/interface.h"
#include "common/library.h"
#include "common/parser/xml/xmlparser.h"
#include "common/parser/xml/xmltreebuilder.h"
#include "common/parser/xml/xmlwriter.h"

#ifdef ZELM_HAVE_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef ZELM_HAVE_EXPAT
#include <expat.h>
#endif
#ifdef ZELM_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#endif

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

// malloc with a size header, counting the bytes in use and their peak.
namespace Counting {

// Sum of the sizes asked for by blocks still alive, headers left out. Both counters are plain
// integers without atomics or locks, so allocations have to stay on one thread.
std::size_t current = 0;
std::size_t peak = 0;
// Only the first sizeof(std::size_t) bytes hold the size. The rest is padding, so the address
// handed out stays a multiple of 16 from the start of malloc's block and keeps its alignment up to
// 16.
constexpr std::size_t header = 16;

// The size is stored in front of the block because release gets only a pointer and must know how
// much to take off current. A failed malloc returns null and leaves both counters untouched.
void* allocate(std::size_t size)
{
    auto* block = static_cast<std::size_t*>(std::malloc(size + header));
    if (!block)
        return nullptr;
    *block = size;
    current += size;
    peak = std::max(peak, current);
    return reinterpret_cast<char*>(block) + header;
}

// Null is accepted, as with free. Any other pointer must come from allocate, reallocate or
// duplicate, since the size is read 16 bytes before it.
void release(void* memory)
{
    if (!memory)
        return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(memory) - header);
    current -= *block;
    std::free(block);
}

// Never grows in place: a new block is taken, filled, and the old one released. Both are alive
// during the copy, so growing 100 bytes to 300 lifts current by 400 in total, which peak sees,
// before it settles at 300.
void* reallocate(void* memory, std::size_t size)
{
    if (!memory)
        return allocate(size);
    void* grown = allocate(size);
    // As with realloc, a failure leaves the old block valid, still counted and still owned by the
    // caller.
    if (!grown)
        return nullptr;
    const std::size_t old = *reinterpret_cast<std::size_t*>(static_cast<char*>(memory) - header);
    // The smaller size bounds the copy: going from 300 to 100 bytes copies 100, going from 100 to
    // 300 copies 100 and leaves the rest uninitialised.
    std::memcpy(grown, memory, std::min(old, size));
    release(memory);
    return grown;
}

char* duplicate(const char* text)
{
    const std::size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocate(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

// Starts from what is in use now, not from zero, because blocks alive at this point still count in
// current. A caller notes current beside this call and subtracts it from peak later.
void resetPeak()
{
    peak = current;
}

} // namespace Counting

class CountingAllocator : public Memory::Allocator
{
public:
    CountingAllocator() : Allocator("Counting") {}
    void* alloc(std::uint32_t size) override { return Counting::allocate(size); }
    void free(void* p) override { Counting::release(p); }
};

// One instance shared by every caller, created at the first call. That call comes from a benchmark
// body, so after main has run initLibrary.
SharedPtr<Memory::Allocator> countingAllocator()
{
    static SharedPtr<Memory::Allocator> allocator(new CountingAllocator);
    return allocator;
}

// Records with attributes, nested lists and text values; no mixed content.
const std::string& document(std::size_t mebibytes)
{
    // Indexed directly by the size in MiB, so 64 is the largest size allowed. Each document is
    // generated once and kept, which keeps the returned references valid for later benchmarks.
    static std::string documents[65];
    std::string& text = documents[mebibytes];
    if (!text.empty())
        return text;
    const std::size_t target = mebibytes * 1024 * 1024;
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<records version=\"3\">\n";
    const char* kinds[] = {"alpha", "beta", "gamma", "delta"};
    // A fixed seed gives the same bytes in every run, so results can be compared between runs.
    std::uint32_t seed = 12345;
    char record[512];
    // The margin of 600 covers the last record (at most 511 characters, the limit of the record
    // buffer) and the 11 characters of the closing tag, so the text ends just below the target.
    // mebibytes must be at least 1, as the subtraction is unsigned.
    for (unsigned int id = 0; text.size() < target - 600; ++id) {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat with short periods in a generator modulo 2^32.
        const unsigned int r = seed >> 8;
        // With r = 1234 the record is named item1234, kind gamma (1234 % 4 = 2), active false
        // (even), position 234.70/234.77/-34.72, count 1234, tags t18 and t26, weight 0.234. kind
        // and active both hang on the low bits of r, so beta and delta are the active kinds.
        std::snprintf(record, sizeof record,
                      "\t<record id=\"%u\" name=\"item%u\" kind=\"%s\" active=\"%s\">\n"
                      "\t\t<position>%u.%u/%u.%u/-%u.%u</position>\n"
                      "\t\t<count>%u</count>\n"
                      "\t\t<label>Record number %u of the set</label>\n"
                      "\t\t<tags>\n"
                      "\t\t\t<tag value=\"t%u\"/>\n"
                      "\t\t\t<tag value=\"t%u\" weight=\"0.%u\"/>\n"
                      "\t\t</tags>\n"
                      "\t</record>\n",
                      id, r % 100000, kinds[r % 4], r & 1 ? "true" : "false", r % 1000, r % 97, r % 500, r % 89,
                      r % 300, r % 83, r % 10000, id, r % 64, (r >> 3) % 64, r % 1000);
        text += record;
    }
    text += "</records>\n";
    return text;
}

// The in-place parsers destroy their input, so each pass gets a fresh copy, made outside the
// timed part for every peer alike.
class WorkBuffer
{
public:
    // Keeps a reference to the source, which must outlive the buffer; the cached documents do. The
    // extra byte is for the terminating zero.
    explicit WorkBuffer(const std::string& source) : mSource(source), mBytes(source.size() + 1) {}
    char* refresh()
    {
        std::memcpy(mBytes.data(), mSource.data(), mSource.size());
        // The zero lies just past size(), so parsers given the length do not count it as input. It
        // is written again each time because a parse may have changed the buffer.
        mBytes[mSource.size()] = 0;
        return mBytes.data();
    }
    std::size_t size() const { return mSource.size(); }

private:
    const std::string& mSource;
    std::vector<char> mBytes;
};

// Calls parse(bytes, size) once for the memory figure, then once per iteration for the speed. The
// callable must free all it allocates before it returns: that puts the teardown into the measured
// time and keeps one pass from adding to the next.
template <typename Parse> void runParse(benchmark::State& state, Parse parse)
{
    const std::string& text = document(static_cast<std::size_t>(state.range(0)));
    WorkBuffer work(text);
    // One untimed pass measures the peak of a parse and its tree.
    Counting::resetPeak();
    // Whatever is alive already, such as a library's global state, is subtracted, leaving the
    // growth caused by the parse. Only memory taken through the Counting functions shows up; the
    // work buffer comes from operator new and does not.
    const std::size_t before = Counting::current;
    parse(work.refresh(), work.size());
    const double peak = static_cast<double>(Counting::peak - before);
    for (auto _ : state) {
        state.PauseTiming();
        char* bytes = work.refresh();
        state.ResumeTiming();
        parse(bytes, work.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    // Counted bytes per byte of document: a peak of 3 MiB on a 1 MiB document gives 3.
    state.counters["peak_per_input"] = peak / static_cast<double>(text.size());
}

void BM_XMLParser_Parse(benchmark::State& state)
{
    const SharedPtr<Memory::Allocator> allocator = countingAllocator();
    runParse(state, [&](char* bytes, std::size_t size) {
        XMLParser* parser = new (allocator) XMLParser;
        benchmark::DoNotOptimize(parser->parseBuffer(bytes, static_cast<unsigned int>(size), false));
        delete parser;
    });
}
// The arguments are document sizes in MiB and go straight to document(), so they must stay within
// 1 to 64.
BENCHMARK(BM_XMLParser_Parse)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// The same on the library's own string allocator, as a host would usually run it.
void BM_XMLParser_Parse_LibraryAllocator(benchmark::State& state)
{
    runParse(state, [&](char* bytes, std::size_t size) {
        XMLParser* parser = new (Library::getStringAlloc()) XMLParser;
        benchmark::DoNotOptimize(parser->parseBuffer(bytes, static_cast<unsigned int>(size), false));
        delete parser;
    });
}
BENCHMARK(BM_XMLParser_Parse_LibraryAllocator)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// The floor the node model sets: the nodes, attributes, child-list entries and texts of the
// same document created through the builder as the parser creates them, with no byte read,
// and freed with the builder. Bytes per second count the document, so the figure compares
// with the parsers'.
void BM_XMLTreeBuilder_NodesOnly(benchmark::State& state)
{
    const std::string& text = document(static_cast<std::size_t>(state.range(0)));
    std::size_t records = 0;
    // The space in the search text matters: it keeps the root's opening tag, "<records version",
    // from being counted as a record.
    for (std::size_t at = text.find("<record "); at != std::string::npos; at = text.find("<record ", at + 1))
        ++records;
    for (auto _ : state) {
        XMLTreeBuilder* builder = new (Library::getStringAlloc()) XMLTreeBuilder;
        builder->startXMLTree(false);
        builder->startNode(XMLNODE_ELEMENTS);
        builder->setNodeName("records");
        builder->addAttribText("version", "3");
        for (std::size_t record = 0; record < records; ++record) {
            builder->startNode(XMLNODE_ELEMENTS);
            builder->setNodeName("record");
            // Constant values of about the length of the generated ones stand in for the real
            // texts, so no formatting is timed.
            builder->addAttribText("id", "1234");
            builder->addAttribText("name", "item5678");
            builder->addAttribText("kind", "gamma");
            builder->addAttribText("active", "true");
            const char* const texts[][2] = {
                {"position", "1.2/3.4/-5.6"}, {"count", "789"}, {"label", "Record number 1234 of the set"}};
            // Text and empty nodes are followed directly by their next sibling. Only the element
            // nodes are closed with exitSubTree.
            for (const auto& node : texts) {
                builder->startNode(XMLNODE_TEXT);
                builder->setNodeName(node[0]);
                builder->setNodeText(node[1]);
            }
            builder->startNode(XMLNODE_ELEMENTS);
            builder->setNodeName("tags");
            builder->startNode(XMLNODE_EMPTY);
            builder->setNodeName("tag");
            builder->addAttribText("value", "t12");
            builder->startNode(XMLNODE_EMPTY);
            builder->setNodeName("tag");
            builder->addAttribText("value", "t34");
            builder->addAttribText("weight", "0.567");
            // Two element nodes are open here, so the first call closes tags and the second the
            // record. Calls must balance, or the next record would be nested in this one.
            builder->exitSubTree(nullptr);
            builder->exitSubTree(nullptr);
        }
        builder->exitSubTree(nullptr);
        benchmark::DoNotOptimize(builder->getRoot());
        delete builder;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_XMLTreeBuilder_NodesOnly)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

#ifdef ZELM_HAVE_PUGIXML
// The document object is local to the callable, so its destructor frees the tree within the
// measured time, and before the buffer it points into is refreshed.
void BM_Pugixml_ParseInPlace(benchmark::State& state)
{
    runParse(state, [](char* bytes, std::size_t size) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer_inplace(bytes, size, pugi::parse_default).status);
    });
}
BENCHMARK(BM_Pugixml_ParseInPlace)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// Without entity decoding and end-of-line normalisation, which this library's parser does not do.
void BM_Pugixml_ParseInPlaceMinimal(benchmark::State& state)
{
    runParse(state, [](char* bytes, std::size_t size) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer_inplace(bytes, size, pugi::parse_minimal).status);
    });
}
BENCHMARK(BM_Pugixml_ParseInPlaceMinimal)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
#endif

#ifdef ZELM_HAVE_EXPAT
// Expat builds no tree: the handlers only count elements and take the text, so its peak is the
// parser's own working memory and not comparable with a tree's.
void BM_Expat_Parse(benchmark::State& state)
{
    // Static, so that the lambda can use it without a capture. The order is malloc, realloc, free.
    static const XML_Memory_Handling_Suite suite{Counting::allocate, Counting::reallocate, Counting::release};
    runParse(state, [](char* bytes, std::size_t size) {
        XML_Parser parser = XML_ParserCreate_MM(nullptr, &suite, nullptr);
        unsigned long elements = 0;
        XML_SetUserData(parser, &elements);
        XML_SetElementHandler(
            parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<unsigned long*>(data); },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        // The final 1 marks this as the last piece of input, so the whole document goes through in
        // a single call.
        benchmark::DoNotOptimize(XML_Parse(parser, bytes, static_cast<int>(size), 1));
        benchmark::DoNotOptimize(elements);
        XML_ParserFree(parser);
    });
}
BENCHMARK(BM_Expat_Parse)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
#endif

#ifdef ZELM_HAVE_LIBXML2
void BM_LibXml2_ParseTree(benchmark::State& state)
{
    runParse(state, [](char* bytes, std::size_t size) {
        // "bench.xml" serves only as the document's base URL; the input comes from memory.
        // XML_PARSE_NONET forbids network access.
        xmlDocPtr doc = xmlReadMemory(bytes, static_cast<int>(size), "bench.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    });
}
BENCHMARK(BM_LibXml2_ParseTree)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
#endif

// Appends everything written to one vector, the same sink for both writers.
class VectorStream : public IO::Stream
{
public:
    explicit VectorStream(std::vector<char>& sink) : mSink(sink), mName("sink") {}
    bool canRead() const override { return false; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return false; }
    bool isClosed() const override { return false; }
    std::uint64_t getLength() const override { return mSink.size(); }
    // Writes only ever append, so the position is always the end and equals the length. seek
    // reports the same value and moves nothing.
    std::uint64_t getPosition() const override { return mSink.size(); }
    const BasicString<char>& getName() const override { return mName; }
    std::uint64_t read(void*, std::uint64_t) override { return 0; }
    void write(const void* buffer, std::uint64_t count) override
    {
        const char* bytes = static_cast<const char*>(buffer);
        mSink.insert(mSink.end(), bytes, bytes + count);
    }
    std::uint64_t seek(std::int64_t, SeekOrigin) override { return mSink.size(); }
    void flush() override {}
    void close() override {}

private:
    std::vector<char>& mSink;
    BasicString<char> mName;
};

void BM_XMLWriter_Write(benchmark::State& state)
{
    const std::string& text = document(1);
    // Parsed from a private copy, since the cached document is shared with other benchmarks and
    // must not be altered.
    std::vector<char> bytes(text.begin(), text.end());
    XMLParser parser;
    XMLNodeElements* root = parser.parseBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()), false);
    std::vector<char> sink;
    // clear() keeps the capacity, so with room for twice the input reserved up front, the vector
    // need not grow in the timed loop unless the output exceeds that.
    sink.reserve(text.size() * 2);
    XMLWriter writer;
    for (auto _ : state) {
        sink.clear();
        VectorStream stream(sink);
        writer.writeTree(&stream, root);
        benchmark::DoNotOptimize(sink.data());
    }
    // The speed is counted in bytes written, not in bytes of the source document. sink still holds
    // the last round's output here.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sink.size()));
    state.counters["output_KiB"] = static_cast<double>(sink.size()) / 1024.0;
}
BENCHMARK(BM_XMLWriter_Write)->Unit(benchmark::kMillisecond);

#ifdef ZELM_HAVE_PUGIXML
void BM_Pugixml_Write(benchmark::State& state)
{
    struct VectorWriter : pugi::xml_writer
    {
        std::vector<char>* sink;
        void write(const void* data, std::size_t size) override
        {
            const char* bytes = static_cast<const char*>(data);
            sink->insert(sink->end(), bytes, bytes + size);
        }
    };
    const std::string& text = document(1);
    std::vector<char> bytes(text.begin(), text.end());
    pugi::xml_document doc;
    // The tree refers to bytes, which is declared before doc and therefore destroyed after it.
    doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default);
    std::vector<char> sink;
    sink.reserve(text.size() * 2);
    VectorWriter writer;
    writer.sink = &sink;
    for (auto _ : state) {
        sink.clear();
        // The default parse leaves the XML declaration out of the tree, and format_no_declaration
        // stops the writer from adding one of its own.
        doc.save(writer, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sink.size()));
    state.counters["output_KiB"] = static_cast<double>(sink.size()) / 1024.0;
}
BENCHMARK(BM_Pugixml_Write)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// The order matters: heap settings and memory hooks come first, before a peer allocates anything,
// then the library is opened, and the benchmarks run between initLibrary and closeLibrary.
int main(int argc, char** argv)
{
    // Trees of several MiB would otherwise be trimmed from the heap after every parse and their
    // pages faulted in again by the next, on every side alike: the parsers are compared warm.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#ifdef ZELM_HAVE_LIBXML2
    // libxml2 takes its memory functions once, before its first use.
    xmlMemSetup(Counting::release, Counting::allocate, Counting::reallocate, Counting::duplicate);
    // Comes after xmlMemSetup because it may allocate, and those blocks must be released by the
    // functions that made them.
    xmlInitParser();
#endif
#ifdef ZELM_HAVE_PUGIXML
    // Must precede the first pugi::xml_document, so that each block is freed by the counterpart of
    // the function that allocated it.
    pugi::set_memory_management_functions(Counting::allocate, Counting::release);
#endif
    Interface::initLibrary();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Interface::closeLibrary();
#ifdef ZELM_HAVE_LIBXML2
    xmlCleanupParser();
#endif
    return 0;
}
