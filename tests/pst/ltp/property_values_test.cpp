// Typed readings of stored property values and the multi-valued layout, from small byte
// fixtures: what the inspector shows and the writer lays down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/property_types.h"
#include "pst/ltp/property_value.h"
#include "pst/util/text.h"

namespace zorvane::pst {
namespace {

using ByteList = std::vector<std::uint8_t>;

// A case pairs a type and its raw bytes with the number StoredBits must give; nullopt stands for a
// type or length that has no such number. The first byte is the lowest, so 0x34 0x12 reads as
// 0x1234.
TEST(StoredValue, BitsOfFixedSizeTypesReadLittleEndian) {
  struct Case {
    std::uint16_t type;
    ByteList bytes;
    std::optional<std::uint64_t> bits;
  };
  const Case cases[] = {
      {prop_type::kBoolean, {1, 0xFF}, 1},  // one byte; what follows is not read
      {prop_type::kInteger16, {0x34, 0x12}, 0x1234},
      {prop_type::kInteger32, {0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFE},  // zero-extended
      {prop_type::kTime, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
      {prop_type::kMultipleInteger16, {0x01, 0x80}, 0x8001},  // an element's reading
      {prop_type::kInteger32, {1, 2, 3}, std::nullopt},       // too short
      {prop_type::kGuid, ByteList(16), std::nullopt},         // wider than 8 bytes
      {prop_type::kString, {'a', 0}, std::nullopt},
      {prop_type::kBinary, {1, 2}, std::nullopt},
  };
  // Comparing optionals keeps "no reading" apart from a reading of zero.
  for (const Case& c : cases) EXPECT_EQ(StoredBits(c.type, c.bytes), c.bits) << TypeName(c.type);
}

// The eight bytes are two little-endian 32-bit numbers: 21 06 00 00 gives subnode 0x621, and 00 04
// 00 00 gives size 0x400 = 1024. Seven bytes, or the same eight under another type, give no
// object.
TEST(StoredValue, ObjectReferenceNeedsItsEightBytes) {
  const ByteList bytes = {0x21, 0x06, 0, 0, 0x00, 0x04, 0, 0};
  PropertyValue value{.id = 0x3701, .type = prop_type::kObject, .data = bytes};
  auto object = StoredObject(value);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->subnode, 0x621u);
  EXPECT_EQ(object->size, 1024u);
  value.data = std::span(bytes).first(7);
  EXPECT_FALSE(StoredObject(value));
  value.data = bytes;
  value.type = prop_type::kBinary;
  EXPECT_FALSE(StoredObject(value));
}

TEST(MultiValue, VariableSizeElementsRoundTrip) {
  const ByteList first = {'a', 'b'}, empty, third = {1, 2, 3};
  const std::span<const std::uint8_t> elements[] = {first, empty, third};
  const ByteList encoded = EncodeMultiValue(elements);
  // The count, 3, then one offset per element, measured from the start of the value: 4 + 3 * 4 =
  // 16 for the first, 16 + 2 = 18 for the empty one, and 18 again for the third, since an empty
  // element takes no bytes.
  EXPECT_EQ(encoded, (ByteList{3,   0,   0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 18, 0, 0, 0,  //
                               'a', 'b', 1, 2, 3}));
  auto decoded = MultiValueElements(prop_type::kMultipleBinary, encoded);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ByteList((*decoded)[i].begin(), (*decoded)[i].end()),
              ByteList(elements[i].begin(), elements[i].end()));
  }
  // An empty list must decode to a list without elements, not to nullopt, which means refused.
  auto none = MultiValueElements(prop_type::kMultipleString, EncodeMultiValue({}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(MultiValue, DamagedListsAreRefusedNotRead) {
  struct Case {
    const char* what;
    ByteList bytes;
  };
  // The second claims nine offsets, which need 4 + 9 * 4 = 40 bytes, and has eight. The third
  // starts its element at 9 in a value of 8 bytes. In the fourth, 13 comes before 12, though both
  // lie within its 14 bytes.
  const Case cases[] = {
      {"shorter than its count", {1, 0, 0}},
      {"more offsets than bytes", {9, 0, 0, 0, 8, 0, 0, 0}},
      {"offset past the end", {1, 0, 0, 0, 9, 0, 0, 0}},
      {"offsets going back", {2, 0, 0, 0, 13, 0, 0, 0, 12, 0, 0, 0, 'x', 'y'}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MultiValueElements(prop_type::kMultipleString, c.bytes)) << c.what;
  }
  // A zero count with nothing after it is a complete list in this layout, so the type alone causes
  // this refusal.
  EXPECT_FALSE(MultiValueElements(prop_type::kBinary, ByteList{0, 0, 0, 0})) << "not multi-valued";
  // Fixed-size elements stand one after the other; a short remainder is no element.
  auto fixed = MultiValueElements(prop_type::kMultipleInteger16, ByteList{1, 0, 2, 0, 3});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->size(), 2u);
}

TEST(MultiValue, BagWritesMultipleStringsInTheStoredLayout) {
  PropertyBag bag;
  // The empty word must keep its place between the others, and the non-ASCII ones must survive the
  // way from UTF-8 to UTF-16 and back.
  const std::string_view words[] = {"Zürich", "", "日本"};
  bag.SetStrings(0x8001, words);
  const PropertyBag::Value* value = bag.Find(0x8001);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, prop_type::kMultipleString);
  auto elements = MultiValueElements(value->type, value->data());
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Utf16LeToUtf8((*elements)[i]), words[i]);
}

}  // namespace
}  // namespace zorvane::pst
