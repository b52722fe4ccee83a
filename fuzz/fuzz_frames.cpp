// The frame decoder in every transfer syntax it reads. An input with "DICM" at offset 128 is read
// as a whole file; any other input builds a data set: its first bytes choose the transfer syntax,
// the image attributes and the number of frames, the rest is the pixel data (split into one
// fragment per frame for the compressed syntaxes). Each frame decoded whole is then decoded in a
// part too, which the input chooses: the next bytes of a built data set, the first bytes of a
// whole file's preamble.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "dicom/frames.h"
#include "fuzz_support.h"

namespace {

using namespace sonobrix;

constexpr E_TransferSyntax kSyntaxes[] = {
    EXS_LittleEndianExplicit,
    EXS_JPEGProcess1,
    EXS_JPEGProcess2_4,
    EXS_JPEGProcess14,
    EXS_JPEGProcess14SV1,
    EXS_JPEGLSLossless,
    EXS_JPEGLSLossy,
    EXS_JPEG2000LosslessOnly,
    EXS_JPEG2000,
    EXS_JPEG2000MulticomponentLosslessOnly,
    EXS_JPEG2000Multicomponent,
    EXS_RLELossless,
};

struct Layout {
  int spp, bits_allocated, bits_stored, pixel_representation, planar;
  const char* photometric;
};
constexpr Layout kLayouts[] = {
    {1, 8, 8, 0, 0, "MONOCHROME2"},   {1, 8, 8, 0, 0, "MONOCHROME1"},   {1, 16, 12, 0, 0, "MONOCHROME2"},
    {1, 16, 16, 1, 0, "MONOCHROME2"}, {3, 8, 8, 0, 0, "RGB"},           {3, 8, 8, 0, 1, "RGB"},
    {3, 8, 8, 0, 0, "YBR_FULL"},      {3, 8, 8, 0, 0, "YBR_FULL_422"},  {3, 8, 8, 0, 0, "YBR_RCT"},
    {3, 8, 8, 0, 0, "YBR_ICT"},       {1, 8, 8, 0, 0, "PALETTE COLOR"}, {3, 16, 16, 0, 0, "RGB"},
};
constexpr std::size_t kWindowBytes = 5;  // a built frame is at most 64 x 64: a byte a coordinate
constexpr std::size_t kHeader = 6 + kWindowBytes;

// A part of a `rows` x `columns` frame: b[0] picks the whole frame, the whole width, the whole
// height or neither; x0, y0, x1 and y1 follow, `wide` bytes each (little endian), taken modulo what
// the frame leaves them. Bytes of zero give the whole frame.
dicom::Window window_of(const std::uint8_t* b, std::size_t wide, int rows, int columns) {
  auto value = [&](std::size_t i) {
    unsigned v = 0;
    for (std::size_t k = 0; k < wide; ++k) v |= static_cast<unsigned>(b[1 + i * wide + k]) << (8 * k);
    return static_cast<int>(v);
  };
  dicom::Window w{0, 0, columns, rows};
  const int mode = b[0] % 4;
  if (mode == 2 || mode == 3) {  // not the whole width
    w.x0 = value(0) % columns;
    w.x1 = w.x0 + 1 + value(2) % (columns - w.x0);
  }
  if (mode == 1 || mode == 3) {  // not the whole height
    w.y0 = value(1) % rows;
    w.y1 = w.y0 + 1 + value(3) % (rows - w.y0);
  }
  return w;
}

// Frames 0, 1 and the last, each whole and then in the chosen part, with the decoding state kept
// from call to call as a conversion thread keeps it.
void decode_some(dicom::FrameDecoder& decoder, const std::uint8_t* window_bytes, std::size_t wide) {
  const long last = decoder.frame_count() - 1;
  const dicom::Frame& layout = decoder.layout();
  const dicom::Window whole{0, 0, layout.columns, layout.rows};
  const dicom::Window part = window_of(window_bytes, wide, layout.rows, layout.columns);
  dicom::DecodeState state;
  dicom::Frame frame;
  for (long index : {0L, 1L, last}) {
    if (index < 0 || index > last) continue;
    decoder.decode(index, whole, frame, state);
    decoder.decode(index, part, frame, state);
  }
}

void put_palette(DcmDataset& ds, int bits) {
  const Uint16 descriptor[3] = {256, 0, static_cast<Uint16>(bits)};
  std::vector<Uint16> data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<Uint16>(bits == 16 ? i * 257 : i);
  for (const auto& [d, v] :
       {std::pair{DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData},
        std::pair{DCM_GreenPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableData},
        std::pair{DCM_BluePaletteColorLookupTableDescriptor, DCM_BluePaletteColorLookupTableData}}) {
    ds.putAndInsertUint16Array(d, descriptor, 3);
    ds.putAndInsertUint16Array(v, data.data(), 256);
  }
}

void built_data_set(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return;
  const E_TransferSyntax xfer = kSyntaxes[data[0] % std::size(kSyntaxes)];
  const Layout& layout = kLayouts[data[1] % std::size(kLayouts)];
  const int frames = data[2] % 4 + 1;
  const bool split_first = data[2] & 0x10, offset_table = data[2] & 0x20,
             frame_count_missing = data[2] & 0x40;
  const int rows = data[3] % 64 + 1, columns = data[4] % 64 + 1;
  const bool palette_16 = data[5] & 1;
  const std::uint8_t* pixels = data + kHeader;
  const std::size_t pixel_bytes = size - kHeader;

  DcmDataset ds;
  ds.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(layout.spp));
  ds.putAndInsertString(DCM_PhotometricInterpretation, layout.photometric);
  if (layout.spp == 3) ds.putAndInsertUint16(DCM_PlanarConfiguration, static_cast<Uint16>(layout.planar));
  if (!frame_count_missing) ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
  ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
  ds.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(layout.bits_allocated));
  ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(layout.bits_stored));
  ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(layout.bits_stored - 1));
  ds.putAndInsertUint16(DCM_PixelRepresentation, static_cast<Uint16>(layout.pixel_representation));
  if (std::string_view(layout.photometric) == "PALETTE COLOR") put_palette(ds, palette_16 ? 16 : 8);

  if (!DcmXfer(xfer).isEncapsulated()) {
    if (layout.bits_allocated == 16) {
      std::vector<Uint16> words(pixel_bytes / 2);
      if (!words.empty()) std::memcpy(words.data(), pixels, words.size() * 2);
      ds.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size()));
    } else {
      ds.putAndInsertUint8Array(DCM_PixelData, pixels, static_cast<unsigned long>(pixel_bytes));
    }
  } else {
    auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
    auto add = [&](const std::uint8_t* bytes, std::size_t length) {
      std::vector<std::uint8_t> even(bytes, bytes + length);
      if (even.size() % 2) even.push_back(0);
      auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
      item->putUint8Array(even.data(), static_cast<Uint32>(even.size()));
      sequence->insert(item);
    };
    const std::size_t part = pixel_bytes / frames;
    std::vector<std::uint8_t> table;
    std::size_t offset = 0;
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < 4; ++k) table.push_back(static_cast<std::uint8_t>(offset >> (8 * k)));
      offset += 8 + part + part % 2 + (split_first && f == 0 ? 8 : 0);
    }
    add(table.data(), offset_table ? table.size() : 0);
    for (int f = 0; f < frames; ++f) {
      const std::uint8_t* start = pixels + part * f;
      const std::size_t length = f == frames - 1 ? pixel_bytes - part * f : part;
      if (split_first && f == 0) {
        add(start, length / 2);
        add(start + length / 2, length - length / 2);
      } else {
        add(start, length);
      }
    }
    auto* pixel_data = new DcmPixelData(DCM_PixelData);
    pixel_data->putOriginalRepresentation(xfer, nullptr, sequence.release());
    ds.insert(pixel_data, OFTrue);
  }
  try {
    dicom::FrameDecoder decoder(ds);
    decode_some(decoder, data + kHeader - kWindowBytes, 1);
  } catch (const dicom::DicomError&) {
  }
}

void whole_file(const std::uint8_t* data, std::size_t size) {
  try {
    const auto file = dicom::read_full(fuzz::write_input(data, size, "input.dcm"));
    dicom::FrameDecoder decoder(*file->getDataset());
    decode_some(decoder, data, 2);  // the preamble is free space
  } catch (const dicom::DicomError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::set_up_dcmtk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (fuzz::is_part10(data, size)) {
    whole_file(data, size);
  } else {
    built_data_set(data, size);
  }
  return 0;
}
