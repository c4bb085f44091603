// A skin-shaped document of about 1 MB (thousands of empty elements with a dozen
// attributes each) read by TXmlParser and by Qt's QXmlStreamReader in the same run.
// Both read every element's attributes and look one of them up by name, as the skin
// loader does.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <string>

#include "common/LibXmlParser.h"

namespace {

const std::string &SkinDocument()
{
    // Built on first use and kept for the whole run, so both benchmarks read identical text and
    // the building is never timed.
    static const std::string doc = [] {
        std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<skin skinname=\"Bench\" width=\"800\" height=\"600\">\n";
        // The loop stops at the first line that reaches 1,000,000 bytes, so the reserve leaves
        // room for that line and the closing tag without reallocating.
        d.reserve(1100000);
        for (int i = 0; d.size() < 1000000; ++i) {
            const std::string n = std::to_string(i);
            // x and y wrap, so element 800 gets x 0 and y 200; the hint holds entities, so both
            // parsers must decode text as well as split it.
            d += "  <button action=\"decka_play_pause_" + n + "\" x=\"" + std::to_string(i % 800) +
                 "\" y=\"" + std::to_string(i % 600) + "\" width=\"40\" height=\"20\" upx=\"" + n +
                 "\" upy=\"12\" downx=\"" + n + "\" downy=\"34\" overx=\"56\" overy=\"78\""
                 " hint=\"Play -&gt; Pause &amp; cue " + n + "\"/>\n";
        }
        d += "</skin>\n";
        return d;
    }();
    return doc;
}

void BM_TXmlParser(benchmark::State &state)
{
    const std::string &doc = SkinDocument();
    TXmlParser p;
    size_t elements = 0;
    for (auto _ : state) {
        p.LoadFromBuffer(doc);
        size_t sum = 0;
        // Reset each pass so the counter shows one pass's elements: every button plus the root
        // skin element, a start tag.
        elements = 0;
        while (p.Scan()) {
            if (p.PartType() == ptEmptyTag || p.PartType() == ptStartTag) {
                ++elements;
                sum += p.Attributes().Value("action").size() + p.Attributes().Count();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_TXmlParser)->Unit(benchmark::kMillisecond);

void BM_QXmlStreamReader(benchmark::State &state)
{
    const std::string &doc = SkinDocument();
    // Copied to a QByteArray once, outside the timed loop, so the conversion stays out of the
    // figure.
    const QByteArray bytes(doc.data(), static_cast<qsizetype>(doc.size()));
    size_t elements = 0;
    for (auto _ : state) {
        QXmlStreamReader r(bytes);
        size_t sum = 0;
        elements = 0;
        while (!r.atEnd()) {
            // QXmlStreamReader reports an empty element as StartElement then EndElement, so this
            // counts the same elements as ptEmptyTag plus ptStartTag above.
            if (r.readNext() == QXmlStreamReader::StartElement) {
                ++elements;
                const QXmlStreamAttributes attrs = r.attributes();
                sum += static_cast<size_t>(attrs.value(QLatin1String("action")).size() + attrs.size());
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_QXmlStreamReader)->Unit(benchmark::kMillisecond);

} // namespace
