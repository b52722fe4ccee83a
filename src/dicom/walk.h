// Walks over DCMTK's element, item and fragment lists in one pass. DCMTK keeps them as linked
// lists: getElement(i), getItem(i) and remove(i) seek from an end of the list on every call, so a
// loop over an index takes time in the square of the count (a sequence of 150,000 items took
// minutes), while nextInContainer steps on from the list's own position. Widget-free; any thread,
// each on its own data set.
#pragma once

#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "dicom/frames.h"

namespace sonobrix::dicom {

// Calls `visit` with each element of `item`, in tag order. A step costs O(1) as long as `visit`
// leaves `item`'s own list alone: looking an element up in `item` (findAndGet...), adding or
// removing one moves the list's position, and the next step then searches from the start (still
// right, only slower). Reading or changing an element's own contents is fine.
template <typename Visit>
void for_each_element(DcmItem& item, Visit&& visit) {
  for (DcmObject* object = item.nextInContainer(nullptr); object; object = item.nextInContainer(object)) {
    visit(static_cast<DcmElement&>(*object));
  }
}

// The same for the items of a sequence (not a pixel sequence: its items are fragments).
template <typename Visit>
void for_each_item(DcmSequenceOfItems& sequence, Visit&& visit) {
  for (DcmObject* object = sequence.nextInContainer(nullptr); object;
       object = sequence.nextInContainer(object)) {
    visit(static_cast<DcmItem&>(*object));
  }
}

// The same for the items of a pixel sequence, the offset table first.
template <typename Visit>
void for_each_fragment(DcmPixelSequence& sequence, Visit&& visit) {
  for (DcmObject* object = sequence.nextInContainer(nullptr); object;
       object = sequence.nextInContainer(object)) {
    visit(static_cast<DcmPixelItem&>(*object));
  }
}

// Deletes every element of `item` that `doomed` picks, in time linear in the element count.
// DCMTK removes an element only by position or by searching from the start, so the elements are
// taken off the front one by one (each O(1)) and those kept are put back in their order (each
// lands at the end of the list, O(1)). `item` is left as it was when nothing is picked. Returns how
// many were deleted. Throws DicomError when an element cannot be put back (two elements with one
// tag, which DCMTK never reads); that element is deleted and the item has lost it.
template <typename Doomed>
std::size_t remove_elements_if(DcmItem& item, Doomed&& doomed) {
  bool any = false;
  for_each_element(item, [&](DcmElement& element) { any = any || doomed(element); });
  if (!any) return 0;
  std::vector<std::unique_ptr<DcmElement>> kept;
  kept.reserve(item.card());
  std::size_t removed = 0;
  while (DcmElement* element = item.card() > 0 ? item.remove(0UL) : nullptr) {
    std::unique_ptr<DcmElement> owned(element);
    if (doomed(*owned)) {
      ++removed;
    } else {
      kept.push_back(std::move(owned));
    }
  }
  bool lost = false;
  for (std::unique_ptr<DcmElement>& element : kept) {
    if (item.insert(element.get(), OFFalse, OFFalse).good()) {
      element.release();
    } else {
      lost = true;
    }
  }
  if (lost) throw DicomError("an element could not be put back in its data set");
  return removed;
}

}  // namespace sonobrix::dicom
