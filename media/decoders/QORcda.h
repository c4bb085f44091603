// Audio-CD tracks as songs. A track is named "<drive device>/TrackNN.cda"
// ("/dev/sr0/Track07.cda"); its raw 2352-byte CD-DA sectors are already the sample
// stream (44100 Hz, 16-bit, stereo). Two ways reach the disc, chosen once at start-up
// by probing the drives: the drive's CD-ROM requests, or SCSI command blocks.
//
// Threading: only the decoder front end calls the decoder, under the decoder lock.
#pragma once

#include "media/QORdsp_resampling.h"
#include "media/cdaudio/QORcda_ioctl.h"
#include "media/cdaudio/scsi.h"

#include <cstdint>
#include <string>
#include <vector>

class TvruCDDrive;

enum : int { CdAccessNone = 0, CdAccessScsi = 1, CdAccessIoctl = 2 };

// The unit's start-up step: lists the CD drives and chooses the access method. Its
// counterpart frees what that made; both run on the start-up thread.
void InitCdAudio();
void DoneCdAudio();
// 0 none, 1 SCSI command blocks, 2 the drive's CD-ROM requests; > 0 means ".CDA"
// songs can be played.
int CDAccessMethod();
// The CD drives' device names; a drive's number is its position here.
const std::vector<std::string> &CdDrives();

class TDecoderCDA {
public:
    TDecoderCDA();
    ~TDecoderCDA();
    TDecoderCDA(const TDecoderCDA &) = delete;
    TDecoderCDA &operator=(const TDecoderCDA &) = delete;

    // Locks the tray and finds the track's sectors; false unless the table of contents
    // was read and holds the track.
    bool Open(const std::string &FileName);
    // (last sector - first sector) * 2352 when open, else 0.
    int32_t GetLength() const;
    const TWaveFormatEx &GetFormat() const { return format_; }
    // Count bytes from byte position Pos, whole sectors read in runs of at most 18; a
    // run that fails, and anything past the track, stays silent. Answers Count when
    // open, else 0.
    int32_t GetData(int32_t Pos, void *Buffer, int32_t Count);
    void Close();

private:
    bool ReadSectors(int64_t Sector, uint32_t Count, uint8_t *Dest, size_t Room);

    bool open_ = false;
    int drive_ = -1;
    int32_t firstSector_ = 0;
    int32_t lastSector_ = 0;
    int track_ = 0;
    TvruCDDrive *scsiDrive_ = nullptr;
    TTrackList trackList_;
    TCdromToc toc_{};
    TWaveFormatEx format_;
    int handle_ = -1;
};
