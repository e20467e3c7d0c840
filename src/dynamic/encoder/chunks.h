#pragma once
// The export's encoded video on disk: chunk files that each start with a
// keyframe, so the export can be rewound to any chunk start, and the final
// mux that copies them with the audio packets into the target file.
//
// Chunk file "chunk_%08x.bin": a 32-byte header (magic "TRNO", version 1,
// chunk index, start frame, packet count, 12 zero bytes; little-endian)
// followed by packet records: pts i64, dts i64, duration i64, flags i32,
// size i32, then the data. The audio packets use the same record layout.

#include <cstdint>
#include <string>
#include <vector>

struct Render_Job;
struct AVPacket;

constexpr int64_t CHUNK_HEADER_SIZE = 32;
constexpr int64_t CHUNK_RECORD_HEAD_SIZE = 32;

// Appends one packet as a record.
void chunk_record_append(std::vector<uint8_t>* buffer, const AVPacket* packet);

// One encoded video packet: starts a new chunk at a keyframe once the
// current one holds enough packets.
void encoder_append_packet_to_chunks(Render_Job* job, const AVPacket* packet);
// Writes the buffered packets as the next chunk file; `next_start` is the
// frame the following chunk starts at. Fails the export on a write error.
bool encoder_flush_chunk_to_disk(Render_Job* job, uint32_t next_start);
// Deletes the chunk files, the working folder and everything the job put
// in it, and resets the chunk fields.
void encoder_delete_chunks(Render_Job* job);
// Drops chunk `chunk` and every later one; false when `chunk` is out of
// range (nothing changes). The caller reopens the encoder.
bool encoder_cut_chunks(Render_Job* job, uint32_t chunk, uint32_t* start_frame);
// Writes the chunks and the audio packets into a temporary file beside the
// target, moov first, then renames it over the target. False on failure
// (recorded with encoder_fail); no partial file is left.
bool encoder_mux_chunks(Render_Job* job);

std::string chunk_file_path(const std::string& folder, uint32_t index);
// The audio pass's mixed samples in the working folder.
std::string mixdown_file_path(const std::string& folder);
