#include "dicom/codecs.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <cstdlib>
#include <mutex>

namespace sonobrix::dicom {

void register_codecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A standard sequence that some system stored as UN (a dictionary that did not know it) is
    // read as the sequence it is, so that the attributes inside it, private ones included, can be
    // found and removed.
    dcmEnableUnknownVRConversion.set(OFTrue);
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    // Handed back at exit, before the library's own list of codecs is destroyed: linked
    // statically, that list goes before a leak checker looks, which would then find the codecs
    // it held unreachable.
    std::atexit([] {
      DJLSDecoderRegistration::cleanup();
      DJDecoderRegistration::cleanup();
    });
  });
}

std::jthread start_dictionary_load() {
  return std::jthread([] { dcmDataDict.isDictionaryLoaded(); });
}

std::string check_codecs() {
  if (!dcmDataDict.isDictionaryLoaded()) {
    // Read it once more so that the library's reasons reach the log, which a load that ran before
    // the log was set up could not write to.
    dcmDataDict.wrlock().reloadDictionaries(OFTrue, OFTrue);
    dcmDataDict.wrunlock();
  }
  if (!dcmDataDict.isDictionaryLoaded()) {
    return "the DICOM data dictionary could not be loaded";
  }
  struct Needed {
    E_TransferSyntax syntax;
    const char* name;
  };
  const Needed needed[] = {
      {EXS_JPEGProcess1, "JPEG baseline"},
      {EXS_JPEGProcess14SV1, "JPEG lossless"},
      {EXS_JPEGLSLossless, "JPEG-LS"},
  };
  for (const Needed& n : needed) {
    if (!DcmCodecList::canChangeCoding(n.syntax, EXS_LittleEndianExplicit)) {
      return std::string("no decoder for ") + n.name + " is registered";
    }
  }
  return {};
}

}  // namespace sonobrix::dicom
