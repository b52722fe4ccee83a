// The frame decoder in every transfer syntax it reads. An input with "DICM" at offset 128 is read
// as a whole file; any other input builds a data set: its first bytes choose the transfer syntax,
// the image attributes and the number of frames, the rest is the pixel data (split into one
// fragment per frame for the compressed syntaxes).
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
constexpr std::size_t kHeader = 6;

void decode_some(dicom::FrameDecoder& decoder) {
  const long last = decoder.frame_count() - 1;
  for (long index : {0L, 1L, last}) {
    if (index >= 0 && index <= last) (void)decoder.decode(index);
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
    decode_some(decoder);
  } catch (const dicom::DicomError&) {
  }
}

void whole_file(const std::uint8_t* data, std::size_t size) {
  try {
    const auto file = dicom::read_full(fuzz::write_input(data, size, "input.dcm"));
    dicom::FrameDecoder decoder(*file->getDataset());
    decode_some(decoder);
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
