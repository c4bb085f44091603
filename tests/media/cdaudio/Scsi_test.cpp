/*
 * Checks the SCSI layer against the simulated transport. It covers the exact command block,
 * direction, transfer length and time-out of each command, where the 6- and 10-byte builders put
 * the LUN, and the rejection of bad READ CD arguments before anything is sent. It also covers how
 * transport outcomes and sense data become error codes, INQUIRY parsing with the before and after
 * hooks, how enumeration settles on a MODE SENSE form, and the drive list. Each command takes the
 * next answer from sim.Script, and sim.Commands records what was sent.
 */
#include "media/cdaudio/cdrom.h"
#include "media/cdaudio/scsi.h"

#include "tests/media/cdaudio/SimulatedCd.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

class ScsiCommands : public ::testing::Test {
protected:
    // Every command in these tests needs the layer loaded first. It is unloaded after each test so
    // that tests do not share state.
    void SetUp() override { ASSERT_TRUE(LoadAspi()); }
    void TearDown() override { UnloadAspi(); }

    // An answer that was sent and carries no error status. Data is what the device returns.
    TScriptedAnswer Good(Bytes data = {})
    {
        TScriptedAnswer a;
        a.Outcome.Sent = true;
        a.Data = std::move(data);
        return a;
    }
    // Target status 0x02 with the given sense bytes is the check-condition case the outcome tests
    // name. An empty sense list leaves SenseLength at 0.
    TScriptedAnswer Check(Bytes sense)
    {
        TScriptedAnswer a = Good();
        a.Outcome.TargetStatus = 0x02;
        a.Outcome.DriverStatus = 0x08;
        std::copy(sense.begin(), sense.end(), a.Outcome.Sense.begin());
        a.Outcome.SenseLength = sense.size();
        return a;
    }

    TSimulatedCd sim;
    TScopedCdSystem installed{sim};
    // Tests OR the values 1 and 2 into this address to choose the MODE SENSE form. AddressFlags
    // reports the same bits after enumeration.
    TDeviceAddress address = MakeDeviceAddress(0, 0, 0, 0);
    TScsiSettings settings;
};

TEST_F(ScsiCommands, ExactCommandBlocks)
{
    uint8_t pages[255];
    TTrackList list;
    std::vector<uint8_t> sectors(18 * 2352);
    TScsiInquiry inquiry;
    TScsiSettings control2;
    control2.ModePageControl = 2;
    struct Case {
        const char *name;
        std::function<uint8_t()> send;
        Bytes cdb;
        TScsiDirection direction;
        size_t length;
        uint32_t timeout;
    };
    // READ CD carries the sector 0x12345 big-endian in bytes 2 to 5 and the count 18 (0x12) in
    // byte 8, and is the only command given 10000 ms. READ TOC asks for 0x0324 = 804 bytes. Page
    // control 2 goes into the top two bits of the page byte, so 0x2A becomes 0xAA.
    const Case cases[] = {
        {"INQUIRY", [&] { return ScsiInquiry(address, settings, inquiry); }, {0x12, 0, 0, 0, 0xFF, 0},
         TScsiDirection::FromDevice, 255, 1000},
        {"MODE SENSE(10)", [&] { return ScsiModeSense(address, 0x3F, pages, settings, 255); },
         {0x5A, 0x08, 0x3F, 0, 0, 0, 0, 0, 0xFF, 0}, TScsiDirection::FromDevice, 255, 1000},
        {"MODE SENSE(10) page control 2", [&] { return ScsiModeSense(address, 0x2A, pages, control2, 255); },
         {0x5A, 0x08, 0xAA, 0, 0, 0, 0, 0, 0xFF, 0}, TScsiDirection::FromDevice, 255, 1000},
        {"MODE SENSE(6)", [&] { return ScsiModeSense(address | 1, 0x3F, pages, settings, 255); },
         {0x1A, 0x08, 0x3F, 0, 0xFF, 0}, TScsiDirection::FromDevice, 255, 1000},
        {"MODE SENSE(10) with block descriptors", [&] { return ScsiModeSense(address | 2, 0x3F, pages, settings, 255); },
         {0x5A, 0x00, 0x3F, 0, 0, 0, 0, 0, 0xFF, 0}, TScsiDirection::FromDevice, 255, 1000},
        {"PREVENT", [&] { return ScsiPreventAllow(address, true, settings); }, {0x1E, 0, 0, 0, 1, 0},
         TScsiDirection::None, 0, 1000},
        {"ALLOW", [&] { return ScsiPreventAllow(address, false, settings); }, {0x1E, 0, 0, 0, 0, 0},
         TScsiDirection::None, 0, 1000},
        {"READ TOC", [&] { return ScsiReadToc(address, list, settings); }, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0},
         TScsiDirection::FromDevice, 804, 1000},
        {"READ CD",
         [&] { return ScsiReadCD(address, 0x00012345, 18, settings, sectors.size(), sectors.data(), ReadCdUserData, SectorTypeCdda); },
         {0xBE, 0x04, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x12, 0x10, 0x00, 0x00}, TScsiDirection::FromDevice, 18 * 2352, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.Commands.clear();
        // One good answer per case, so each case must send exactly one command.
        sim.Script.push_back(Good());
        EXPECT_EQ(c.send(), ScsiOk);
        ASSERT_EQ(sim.Commands.size(), 1u);
        EXPECT_EQ(sim.Commands[0].Cdb, c.cdb);
        EXPECT_EQ(sim.Commands[0].Direction, c.direction);
        EXPECT_EQ(sim.Commands[0].Length, c.length);
        EXPECT_EQ(sim.Commands[0].TimeoutMs, c.timeout);
    }
}

TEST_F(ScsiCommands, BuildersPlaceTheLun)
{
    const TDeviceAddress lun1 = MakeDeviceAddress(0, 0, 1, 0);
    // LUN 1 sits in the top three bits of byte 1 as 0x20. It is combined with the top five bits of
    // the 6-byte address (0x1F) to give 0x3F, or with the flags 0x02 of the 10-byte form to give
    // 0x22.
    EXPECT_EQ(BuildCdb6(0x12, lun1, 0x1F0203, 0xFF), (std::array<uint8_t, 6>{0x12, 0x3F, 0x02, 0x03, 0xFF, 0}));
    EXPECT_EQ(BuildCdb10(0x43, lun1, 0x02, 0x01020304, 7, 0x0324),
              (std::array<uint8_t, 10>{0x43, 0x22, 1, 2, 3, 4, 7, 0x03, 0x24, 0}));
}

TEST_F(ScsiCommands, BadReadArgumentsSendNothing)
{
    // One byte short of the 18 × 2352 bytes that 18 sectors need.
    std::vector<uint8_t> buf(18 * 2352 - 1);
    struct Case {
        const char *name;
        uint32_t count;
        size_t size;
        void *buffer;
        uint8_t type;
    };
    const Case cases[] = {
        {"buffer one byte short", 18, buf.size(), buf.data(), SectorTypeCdda},
        {"no sectors", 0, buf.size(), buf.data(), SectorTypeCdda},
        {"no buffer", 1, buf.size(), nullptr, SectorTypeCdda},
        {"unknown sector size", 1, buf.size(), buf.data(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ScsiReadCD(address, 0, c.count, settings, c.size, c.buffer, ReadCdUserData, c.type), ScsiBadReadArguments)
            << c.name;
    }
    // None of the four cases reached the transport.
    EXPECT_TRUE(sim.Commands.empty());
}

TEST_F(ScsiCommands, OutcomesThroughTheTransport)
{
    struct Case {
        const char *name;
        TScriptedAnswer answer;
        uint8_t code;
    };
    // notSent keeps the default outcome, in which Sent is false.
    TScriptedAnswer timedOut = Good(), notSent, noConnect = Good(), busy = Good(), badTarget = Good(), aborted = Good();
    timedOut.Outcome.TimedOut = true;
    noConnect.Outcome.HostStatus = 0x01;
    busy.Outcome.TargetStatus = 0x08;
    badTarget.Outcome.HostStatus = 0x04;
    aborted.Outcome.HostStatus = 0x05;
    const Case cases[] = {
        {"completed", Good(), 0},
        {"time-out", timedOut, 27},
        {"never sent", notSent, 5},
        {"illegal request", Check({0x70, 0, 0x05, 0, 0, 0, 0, 10}), 39},
        {"medium error, deferred", Check({0x71, 0, 0x03}), 37},
        {"valid bit set", Check({0xF0, 0, 0x02}), 36},
        {"descriptor-format sense", Check({0x72, 0, 0x05}), 29},
        {"check condition without sense", Check({}), 21},
        {"selection time-out", noConnect, 17},
        {"busy", busy, 22},
        {"no such target", badTarget, 5},
        {"aborted", aborted, 1},
    };
    uint8_t pages[255];
    for (const Case &c : cases) {
        sim.Script.push_back(c.answer);
        EXPECT_EQ(ScsiModeSense(address, 0x3F, pages, settings, 255), c.code) << c.name;
    }
    // The sense of the last command stays in the settings.
    sim.Script.push_back(Check({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24}));
    ScsiModeSense(address, 0x3F, pages, settings, 255);
    EXPECT_EQ(settings.Sense[12], 0x24);
}

TEST(ScsiErrorCodes, Table)
{
    struct Case {
        uint8_t aspi, host, target;
        Bytes sense;
        uint8_t code;
    };
    const Case cases[] = {
        {AspiPending, 0, 0, {}, 0}, {AspiCompleted, 0, 0, {}, 0}, {AspiAbortedStatus, 0, 0, {}, 1}, {AspiAbortFailed, 0, 0, {}, 1},
        {0x80, 0, 0, {}, 2}, {0x81, 0, 0, {}, 4}, {0x82, 0, 0, {}, 5}, {0xE0, 0, 0, {}, 6}, {0xE1, 0, 0, {}, 7},
        {0xE5, 0, 0, {}, 8}, {0xE6, 0, 0, {}, 9}, {0x33, 0, 0, {}, 10}, {AspiError, 0x01, 0, {}, 10},
        {AspiError, 0x09, 0, {}, 11}, {AspiError, 0x0B, 0, {}, 12}, {AspiError, 0x0D, 0, {}, 13}, {AspiError, 0x0E, 0, {}, 14},
        {AspiError, 0x0F, 0, {}, 15}, {AspiError, 0x10, 0, {}, 16}, {AspiError, 0x11, 0, {}, 17}, {AspiError, 0x12, 0, {}, 18},
        {AspiError, 0x13, 0, {}, 19}, {AspiError, 0x14, 0, {}, 20},
        {AspiError, 0, 0x00, {}, 21}, {AspiError, 0, 0x02, {}, 21}, {AspiError, 0, 0x08, {}, 22}, {AspiError, 0, 0x18, {}, 23},
        {AspiError, 0, 0x28, {}, 24}, {AspiError, 0, 0x40, {}, 10},
        {AspiError, 0, 0x02, {0x7F}, 29}, {AspiError, 0, 0x02, {0x70, 0, 0x80}, 30}, {AspiError, 0, 0x02, {0x70, 0, 0x40}, 31},
        {AspiError, 0, 0x02, {0x70, 0, 0x20}, 32}, {AspiError, 0, 0x02, {0x70, 0, 0x00, 0x80}, 33},
        {AspiError, 0, 0x02, {0x70, 0, 0x00, 0x7F}, 34}, {AspiError, 0, 0x02, {0x70, 0, 0x01}, 35},
        {AspiError, 0, 0x02, {0x70, 0, 0x05}, 39}, {AspiError, 0, 0x02, {0x70, 0, 0x0F}, 49}, {AspiError, 0, 0x02, {0xF1, 0, 0x06}, 40},
    };
    // Each row pins one input combination to its code. The sense buffer is zero beyond the bytes a
    // row gives.
    for (const Case &c : cases) {
        uint8_t sense[128] = {};
        std::copy(c.sense.begin(), c.sense.end(), sense);
        EXPECT_EQ(AspiErrorCode(c.aspi, c.host, c.target, sense), c.code)
            << std::hex << "aspi " << int(c.aspi) << " host " << int(c.host) << " target " << int(c.target);
    }
    // Among codes 0 to 49, only 0, 18 and 35 count as answered.
    for (uint8_t code = 0; code < 50; ++code)
        EXPECT_EQ(ScsiAnswered(code), code == 0 || code == 18 || code == 35) << int(code);
}

TEST_F(ScsiCommands, InquiryTextsAndHooks)
{
    Bytes answer(56, ' ');
    // Byte 0 gives device type 5 with qualifier 0, the 0x80 in byte 1 marks the medium as
    // removable, and byte 7 is copied to Capabilities.
    answer[0] = 0x05;
    answer[1] = 0x80;
    answer[7] = 0x10;
    // The fields are 8, 16 and 4 bytes. The vendor's trailing spaces are trimmed, and the product
    // stops at the 0x01 byte, so "XXX" is dropped.
    const std::string texts = "VENDOR  PRODUCT NAME\x01XXXREV1";
    std::copy(texts.begin(), texts.end(), answer.begin() + 8);
    sim.Script.push_back(Good(answer));
    int before = 0, after = 0;
    uint8_t seen = 0xFF;
    // Each hook runs once per command, and After receives the command's result code.
    settings.Before = [&](TDeviceAddress, const uint8_t *, size_t, void *, size_t, TScsiDirection) { ++before; };
    settings.After = [&](TDeviceAddress, const uint8_t *, size_t, void *, size_t, TScsiDirection, uint8_t r) {
        ++after;
        seen = r;
    };
    TScsiInquiry inq;
    ASSERT_EQ(ScsiInquiry(address, settings, inq), ScsiOk);
    EXPECT_EQ(inq.DeviceType, 5);
    EXPECT_EQ(inq.Qualifier, 0);
    EXPECT_TRUE(inq.Removable);
    EXPECT_EQ(inq.Capabilities, 0x10);
    EXPECT_EQ(inq.Vendor, "VENDOR");
    EXPECT_EQ(inq.Product, "PRODUCT NAME"); // cut at the control character
    EXPECT_EQ(inq.Revision, "REV1");
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(seen, ScsiOk);
}

TEST_F(ScsiCommands, EnumerationFindsTheModeSenseForm)
{
    const Bytes cdrom = {0x05};
    const Bytes illegal = {0x70, 0, 0x05};
    struct Case {
        const char *name;
        std::vector<TScriptedAnswer> answers;
        uint8_t wanted;
        int found;
        uint32_t flags;
    };
    // Each device first takes one INQUIRY, then MODE SENSE tries the 10-byte form, the 6-byte form
    // (flag 1) and the 10-byte form with block descriptors (flag 2) in turn. The flags record the
    // first form that answered, or 3 when none did, and the device is still reported. A
    // recovered-error sense counts as an answer. A wrong device type or a failed INQUIRY stops
    // after that one command.
    const Case cases[] = {
        {"10-byte form", {Good(cdrom), Good()}, 5, 1, 0},
        {"6-byte form", {Good(cdrom), Check(illegal), Good()}, 5, 1, 1},
        {"without disabling block descriptors", {Good(cdrom), Check(illegal), Check(illegal), Good()}, 5, 1, 2},
        {"nothing answers", {Good(cdrom), Check(illegal), Check(illegal), Check(illegal)}, 5, 1, 3},
        {"recovered error counts as an answer", {Good(cdrom), Check({0x70, 0, 0x01})}, 5, 1, 0},
        {"other device type", {Good({0x00})}, 5, 0, 0},
        {"any type below 10", {Good({0x00}), Good()}, 11, 1, 0},
        {"inquiry fails", {Check(illegal)}, 5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.Script.assign(c.answers.begin(), c.answers.end());
        std::vector<TDeviceAddress> found;
        EXPECT_EQ(AspiEnumDevices(c.wanted, [&](TDeviceAddress a) {
                      found.push_back(a);
                      return true;
                  }),
                  c.found);
        ASSERT_EQ(found.size(), size_t(c.found));
        if (c.found) {
            EXPECT_EQ(AddressFlags(found[0]), c.flags);
        }
        // Every scripted answer was used, so no case sent more or fewer commands than it scripted.
        EXPECT_TRUE(sim.Script.empty());
    }
}

TEST_F(ScsiCommands, DriveListNamesItsDrives)
{
    TvruCDDrives drives;
    ASSERT_EQ(drives.Count(), 1);
    EXPECT_EQ(drives.Vendors[0], "ZORVEX");
    EXPECT_EQ(drives.Products[0], "SIMULATED CD");
    TvruCDDrive *d = drives.GetItem(0);
    ASSERT_NE(d, nullptr);
    // The same index returns the same object, and indexes outside the one simulated drive return
    // null.
    EXPECT_EQ(drives.GetItem(0), d);
    EXPECT_EQ(drives.GetItem(1), nullptr);
    EXPECT_EQ(drives.GetItem(-1), nullptr);
    EXPECT_TRUE(d->LockDoor());
    EXPECT_EQ(sim.Locks, 1);
    TTrackList l;
    EXPECT_TRUE(d->ReadTOC(l));
    // The simulated table holds four entries.
    EXPECT_EQ(l.Count, 4);
    sim.TocWorks = false;
    EXPECT_FALSE(d->ReadTOC(l));
    EXPECT_EQ(d->LastError, 36); // not ready
    delete d; // unlocks and leaves the list
    EXPECT_EQ(sim.Locks, 0);
    // Once the item is deleted, asking for index 0 gives a usable drive again.
    EXPECT_NE(drives.GetItem(0), nullptr);
}

} // namespace
