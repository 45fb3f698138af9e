// The compound file (version 3, 512-byte sectors) that holds the single "Workbook" stream.
//
// Sectors: the stream, one directory sector, the FAT sectors, then the DIFAT sectors that the
// header's 109 FAT slots need beyond themselves.
#include "screening/export_writers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "screening/export_bytes.h"

namespace qelvaro::exporting {
namespace {

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kIdsPerSector = kSectorSize / 4;
constexpr std::size_t kHeaderFatSlots = 109;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kMaxStreamSize = 0x7FFFFFFF;

void PutDirectoryEntry(std::string& out, const std::u16string& name, std::uint8_t type, std::uint32_t child,
                       std::uint32_t start, std::uint32_t size) {
    const std::size_t begin = out.size();
    for (char16_t unit : name) Put16(out, unit);
    out.resize(begin + 64, '\0');
    Put16(out, name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
    Put8(out, type);
    Put8(out, type == 0 ? 0 : 1);  // black
    Put32(out, kNoStream);         // left sibling
    Put32(out, kNoStream);         // right sibling
    Put32(out, child);
    out.resize(out.size() + 16 + 4 + 8 + 8, '\0');  // class id, state bits, creation and modification times
    Put32(out, start);
    Put32(out, size);
    Put32(out, 0);
}

}  // namespace

std::string CompoundFile(const std::string& stream, const std::filesystem::path& target) {
    if (stream.size() > kMaxStreamSize) {
        throw Error("选股结果过大，无法保存为 Excel 97-2003 工作簿 " + target.string());
    }
    const std::size_t stream_sectors = (stream.size() + kSectorSize - 1) / kSectorSize;
    std::size_t fat_sectors = 1;
    std::size_t difat_sectors = 0;
    for (;;) {
        const std::size_t total = stream_sectors + 1 + fat_sectors + difat_sectors;
        const std::size_t need_fat = (total + kIdsPerSector - 1) / kIdsPerSector;
        const std::size_t need_difat =
            need_fat > kHeaderFatSlots ? (need_fat - kHeaderFatSlots + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        if (need_fat == fat_sectors && need_difat == difat_sectors) break;
        fat_sectors = std::max(fat_sectors, need_fat);
        difat_sectors = std::max(difat_sectors, need_difat);
    }
    const auto directory = static_cast<std::uint32_t>(stream_sectors);
    const std::uint32_t first_fat = directory + 1;
    const auto first_difat = static_cast<std::uint32_t>(first_fat + fat_sectors);

    std::vector<std::uint32_t> fat(fat_sectors * kIdsPerSector, kFreeSector);
    for (std::size_t i = 0; i < stream_sectors; ++i) {
        fat[i] = i + 1 < stream_sectors ? static_cast<std::uint32_t>(i + 1) : kEndOfChain;
    }
    fat[directory] = kEndOfChain;
    for (std::size_t i = 0; i < fat_sectors; ++i) fat[first_fat + i] = kFatSector;
    for (std::size_t i = 0; i < difat_sectors; ++i) fat[first_difat + i] = kDifatSector;

    std::string out;
    out.reserve((1 + stream_sectors + 1 + fat_sectors + difat_sectors) * kSectorSize);
    // Header.
    out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');  // class id
    Put16(out, 0x003E);    // minor version
    Put16(out, 0x0003);    // major version 3: 512-byte sectors
    Put16(out, 0xFFFE);    // little-endian
    Put16(out, 9);         // sector size 2^9
    Put16(out, 6);         // mini sector size 2^6
    out.append(6, '\0');
    Put32(out, 0);  // directory sectors (always 0 in version 3)
    Put32(out, static_cast<std::uint32_t>(fat_sectors));
    Put32(out, directory);
    Put32(out, 0);                    // transaction signature
    Put32(out, kMinStreamSize);       // mini stream cutoff
    Put32(out, kEndOfChain);          // no mini FAT
    Put32(out, 0);
    Put32(out, difat_sectors ? first_difat : kEndOfChain);
    Put32(out, static_cast<std::uint32_t>(difat_sectors));
    for (std::size_t i = 0; i < kHeaderFatSlots; ++i) {
        Put32(out, i < fat_sectors ? static_cast<std::uint32_t>(first_fat + i) : kFreeSector);
    }
    // The stream.
    out += stream;
    out.resize(kSectorSize * (1 + stream_sectors), '\0');
    // The directory: the root (without a mini stream), the stream, two unused entries.
    PutDirectoryEntry(out, u"Root Entry", 5, 1, kEndOfChain, 0);
    PutDirectoryEntry(out, u"Workbook", 2, kNoStream, 0, static_cast<std::uint32_t>(stream.size()));
    PutDirectoryEntry(out, u"", 0, kNoStream, 0, 0);
    PutDirectoryEntry(out, u"", 0, kNoStream, 0, 0);
    // The FAT.
    for (std::uint32_t id : fat) Put32(out, id);
    // The DIFAT beyond the header: 127 FAT sector numbers and the next DIFAT sector each.
    for (std::size_t d = 0; d < difat_sectors; ++d) {
        for (std::size_t k = 0; k < kIdsPerSector - 1; ++k) {
            const std::size_t fat_index = kHeaderFatSlots + d * (kIdsPerSector - 1) + k;
            Put32(out, fat_index < fat_sectors ? static_cast<std::uint32_t>(first_fat + fat_index) : kFreeSector);
        }
        Put32(out, d + 1 < difat_sectors ? static_cast<std::uint32_t>(first_difat + d + 1) : kEndOfChain);
    }
    return out;
}

}  // namespace qelvaro::exporting
