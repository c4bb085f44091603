// The program's deck reads its song through its own TDataProvider.
#include "engine/QORSoundCore.h"

#include "engine/QORFFTfilter.h"
#include "engine/QORIIRfilter.h"
#include "media/QORInputPlugins.h"

namespace {

// Adapts a TDataProvider to the TSongReader interface: each call goes straight to the provider it
// owns, and Length returns the provider's Length field.
class TDataProviderReader final : public TSongReader {
public:
    bool Open(const std::string &FileName) override { return Provider_.Open(FileName); }
    int64_t Length() override { return Provider_.Length; }
    int32_t ReadData(int32_t Pos, void *Dest, int32_t Count) override { return Provider_.ReadData(Pos, Dest, Count); }
    void Close() override { Provider_.Close(); }

private:
    TDataProvider Provider_;
};

} // namespace

// Each call makes a new reader with its own provider.
std::unique_ptr<TSongReader> MakeDataProviderReader()
{
    return std::make_unique<TDataProviderReader>();
}

// Each deck gets its own reader; IsDeckA only picks which gain and EQ faders its song information
// uses.
TSoundSource::TSoundSource(bool IsDeckA) : IsDeckA(IsDeckA)
{
    Init(MakeDataProviderReader(), false);
}
