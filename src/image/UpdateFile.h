#pragma once
// The update file (.bsk) reader.
//
// Layout, little-endian: a 26-byte header ("BOOT_FILE\0", page count N,
// page record size R, hardware minor/major, list sizes H and S), H hardware
// entries, S software entries, 2 unused bytes, then N records of an 8-byte
// page header and (R - 8) / 2 words each.

#include <functional>
#include <memory>
#include <string>

#include "image/UpdateFileView.h"
#include "image/UpdateImage.h"

namespace tkr {

inline constexpr const char* kBadFileFormat = "Bad file format.";

struct LoadResult {
    bool Ok = false;
    std::string Message;  // "Bad file format." or the system's reason; empty on success
    explicit operator bool() const { return Ok; }
};

// Reads the file into `into`, which is replaced only on success: the header,
// then as many bytes as it describes (FileContent says how many were left).
// Refuses, besides the four header tests, a record size below 8 and a file
// that ends before its last page record: the device must only ever receive
// bytes that are in the file.
LoadResult ReadUpdateFile(const std::string& path, TUpdateImage& into);

// Loads the file into `image` and shows it: caption (always, even when the
// load then fails), path, both version lists, page count as the progress
// range. On failure nothing but the caption changes.
LoadResult LoadUpdateFile(TUpdateImage& image, UpdateFileView& view, const std::string& path,
                          const std::string& title);

// Reads the file at `path` into `image`, an image no one changes any more,
// which runs may share. ReadSharedUpdateFile reads the file anew and leaves
// `image` as it was on failure; a reader for a caller that stops on failure
// may let go of the old image first, so two are never held at once.
// `image` is never left null.
using ImageReader = std::function<LoadResult(const std::string& path, std::shared_ptr<const TUpdateImage>& image)>;
LoadResult ReadSharedUpdateFile(const std::string& path, std::shared_ptr<const TUpdateImage>& image);

// As LoadUpdateFile, the file read by `read`.
LoadResult LoadUpdateFile(std::shared_ptr<const TUpdateImage>& image, UpdateFileView& view, const std::string& path,
                          const std::string& title, const ImageReader& read);

}  // namespace tkr
