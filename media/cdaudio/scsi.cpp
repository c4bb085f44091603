/*
 * Builds the command blocks for the CD commands and sends them through AspiExecuteHooked with the
 * caller's settings and time-outs. It decodes the answers: the INQUIRY strings, the TOC header and
 * track descriptors, and the bytes per sector that READ CD needs. A failing send returns its code
 * unchanged, and the INQUIRY and TOC records are left in their default state.
 */
#include "media/cdaudio/scsi.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// Up to the first control character, without trailing blanks.
std::string InquiryText(const uint8_t *p, size_t n)
{
    size_t len = 0;
    // Stops at the first byte below a space or at 0x7F, then drops trailing spaces, so "ABC  "
    // followed by a zero byte gives "ABC".
    while (len < n && p[len] >= ' ' && p[len] != 0x7F)
        ++len;
    while (len > 0 && p[len - 1] == ' ')
        --len;
    return std::string(reinterpret_cast<const char *>(p), len);
}

} // namespace

uint16_t TrackFlags(uint8_t AdrControl)
{
    static constexpr uint16_t adrFlags[4] = {1, 2, 4, 8};
    static constexpr uint16_t kindFlags[4] = {128, 64, 384, 0};
    // 0x10 has ADR 1 and control 0, giving 2 + 128 = 130 (two-channel audio); 0x14 gives 2 + 64 =
    // 66 (data). Control bit 3 selects 384, and ADR 4 or above adds no ADR flag.
    const uint8_t adr = AdrControl >> 4, control = AdrControl & 0x0F;
    uint16_t f = adr < 4 ? adrFlags[adr] : 0;
    if (control & 1)
        f |= 16;
    f += kindFlags[(control >> 2) & 3];
    if (control & 2)
        f += 32;
    return f;
}

uint8_t ScsiInquiry(TDeviceAddress Address, TScsiSettings &Settings, TScsiInquiry &Result)
{
    Result = TScsiInquiry();
    uint8_t answer[255];
    const auto cdb = BuildCdb6(0x12, Address, 0, sizeof answer);
    const uint8_t code = AspiExecuteHooked(Address, cdb.data(), cdb.size(), Settings, TScsiDirection::FromDevice,
                                           sizeof answer, answer, Settings.Timeout);
    if (code != ScsiOk)
        return code;
    // Qualifier is bits 5-7 and type bits 0-4 of byte 0, removable is bit 7 of byte 1, and the
    // fixed-width texts start at offsets 8, 16, 32 and 36.
    Result.Qualifier = answer[0] >> 5;
    Result.DeviceType = answer[0] & 0x1F;
    Result.Removable = (answer[1] & 0x80) != 0;
    Result.Capabilities = answer[7];
    Result.Vendor = InquiryText(answer + 8, 8);
    Result.Product = InquiryText(answer + 16, 16);
    Result.Revision = InquiryText(answer + 32, 4);
    Result.VendorSpecific = InquiryText(answer + 36, 20);
    return code;
}

uint8_t ScsiModeSense(TDeviceAddress Address, uint8_t Page, uint8_t *Buffer, TScsiSettings &Settings, uint8_t Length)
{
    // DBD (byte 1, bit 3) is set unless address flag bit 1 is present. For page 0x2A with control
    // 0, the 6-byte block is 1A, LUN*32+08, 2A, 00, Length, 00. The 10-byte form puts pageByte in
    // byte 2 and Length in bytes 7-8.
    const uint8_t dbd = (AddressFlags(Address) & 2) ? 0 : 8;
    const uint8_t pageByte = uint8_t((Settings.ModePageControl & 3) << 6 | (Page & 0x3F));
    if (AddressFlags(Address) & 1) {
        const auto cdb = BuildCdb6(0x1A, Address, uint32_t(dbd) << 16 | uint32_t(pageByte) << 8, Length);
        return AspiExecuteHooked(Address, cdb.data(), cdb.size(), Settings, TScsiDirection::FromDevice, Length, Buffer,
                                 Settings.Timeout);
    }
    const auto cdb = BuildCdb10(0x5A, Address, dbd, uint32_t(pageByte) << 24, 0, Length);
    return AspiExecuteHooked(Address, cdb.data(), cdb.size(), Settings, TScsiDirection::FromDevice, Length, Buffer,
                             Settings.Timeout);
}

uint8_t ScsiPreventAllow(TDeviceAddress Address, bool Prevent, TScsiSettings &Settings)
{
    // Length 1 puts the prevent bit in byte 4; no data moves.
    const auto cdb = BuildCdb6(0x1E, Address, 0, Prevent ? 1 : 0);
    return AspiExecuteHooked(Address, cdb.data(), cdb.size(), Settings, TScsiDirection::None, 0, nullptr,
                             Settings.Timeout);
}

void ParseTocAnswer(const uint8_t *Answer, size_t Size, TTrackList &List)
{
    List = TTrackList();
    if (Size < 4)
        return;
    const size_t dataLength = size_t(Answer[0]) << 8 | Answer[1];
    List.FirstTrack = Answer[2];
    List.LastTrack = Answer[3];
    // The length field counts the bytes after itself, including the two track-number bytes, and
    // integer division drops those two: 3 tracks plus lead-out give 34, and 34 / 8 = 4
    // descriptors. The count is then bounded by what Size holds and by the 100 entries.
    size_t count = dataLength / 8;
    count = std::min(count, (Size - 4) / 8);
    count = std::min(count, std::size(List.Entries));
    List.Count = int32_t(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *d = Answer + 4 + 8 * i;
        List.Entries[i].Flags = TrackFlags(d[1]);
        List.Entries[i].Track = d[2];
        List.Entries[i].Sector = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
    }
}

uint8_t ScsiReadToc(TDeviceAddress Address, TTrackList &List, TScsiSettings &Settings)
{
    // 804 bytes hold the 4-byte header plus exactly 100 descriptors of 8 bytes.
    std::array<uint8_t, ScsiTocAllocation> answer{};
    // Addresses as sector numbers (MSF bit clear), format 0, from track 0.
    const auto cdb = BuildCdb10(0x43, Address, 0, 0, 0, ScsiTocAllocation);
    const uint8_t code = AspiExecuteHooked(Address, cdb.data(), cdb.size(), Settings, TScsiDirection::FromDevice,
                                           answer.size(), answer.data(), Settings.Timeout);
    if (code == ScsiOk)
        ParseTocAnswer(answer.data(), answer.size(), List);
    else
        List = TTrackList();
    return code;
}

size_t ReadCdSectorSize(uint8_t SectorType, uint8_t Fields)
{
    static constexpr size_t userBytes[6] = {0, 2352, 2048, 2336, 2048, 2324};
    if (SectorType >= 6 || userBytes[SectorType] == 0)
        return 0;
    // Either of bits 1-2 of Fields adds 294 bytes: CD-DA with ReadCdUserData gives 2352, and with
    // 0x12 it gives 2646.
    return userBytes[SectorType] + ((Fields & 0x06) ? 294 : 0);
}

uint8_t ScsiReadCD(TDeviceAddress Address, uint32_t Sector, uint32_t Count, TScsiSettings &Settings,
                   size_t BufferSize, void *Buffer, uint8_t Fields, uint8_t SectorType)
{
    const size_t sectorSize = ReadCdSectorSize(SectorType, Fields);
    // Dividing instead of multiplying keeps the size check free of overflow: 10 CD-DA sectors need
    // 23520 bytes, and a 23519-byte buffer gives 23519 / 2352 = 9 < 10. Count must also fit the
    // three-byte transfer length.
    if (!Buffer || Count == 0 || Count > 0xFFFFFF || sectorSize == 0 || BufferSize / sectorSize < Count)
        return ScsiBadReadArguments;
    const std::array<uint8_t, 12> cdb = {0xBE,
                                         uint8_t(SectorType * 4),
                                         uint8_t(Sector >> 24),
                                         uint8_t(Sector >> 16),
                                         uint8_t(Sector >> 8),
                                         uint8_t(Sector),
                                         uint8_t(Count >> 16),
                                         uint8_t(Count >> 8),
                                         uint8_t(Count),
                                         Fields,
                                         0,
                                         0};
    return AspiExecuteHooked(Address, cdb.data(), cdb.size(), Settings, TScsiDirection::FromDevice,
                             size_t(Count) * sectorSize, Buffer, Settings.ReadCdTimeout);
}
