/*
 * Exercises variants, late-bound calls, thread apartments and class registration through Echo, a
 * small object whose answer depends on the DISPID. An object can be created only on a thread that
 * has entered an apartment, so each test that makes one enters it first, through the fixture or a
 * local ApartmentScope. Failures arrive as DispatchError, and the tests read its message and code.
 */
#include "com/dispatch.h"

#include <gtest/gtest.h>

#include <thread>

#include "com/apartment.h"
#include "com/registry.h"

namespace zorvane::com {
namespace {

// An object with one property (DISPID 1) and one method that fails (DISPID 2 with the text of
// its argument, DISPID 3 with no text).
class Echo : public Dispatch {
 protected:
  // DISPID 1 with a kind other than get or put falls through to the last line, as unknown ids do.
  // That call has to throw, because nothing is returned after it.
  Variant DoInvoke(DispId id, InvokeKind kind, std::span<const Variant> args) override {
    if (id == 1 && kind == InvokeKind::kPropertyGet) return Variant::I4(42);
    if (id == 1 && kind == InvokeKind::kPropertyPut) return Variant::I4(Arg(args, 0).AsI4());
    if (id == 2) throw DispatchError(Arg(args, 0).AsBStr());
    if (id == 3) throw DispatchError(u"");
    ThrowMemberNotFound(id, kind);
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // Built before the test body and destroyed after it, so objects local to a test live wholly
  // inside the apartment.
  ApartmentScope apartment_;
};

// True when the accessor accepts the variant, false when it raises a type mismatch.
template <typename Accessor>
bool Accepts(Accessor accessor) {
  try {
    accessor();
    return true;
  } catch (const DispatchError&) {
    return false;
  }
}

TEST(VariantTest, TypedAccessorsRefuseOtherTypes) {
  // Declared before the values so that it is destroyed after them: one of them holds an Echo.
  ApartmentScope apartment;
  const Variant values[] = {Variant(), Variant::I4(7), Variant::Bool(true), Variant::BStr(u"x"),
                            Variant::Object(std::make_shared<Echo>())};
  // Each value must be accepted by the accessor of its own type and refused by the other three;
  // I4(7) passes AsI4 alone. The empty variant is refused by all four.
  for (const Variant& v : values) {
    EXPECT_EQ(v.type() == Variant::Type::kI4, Accepts([&] { v.AsI4(); }));
    EXPECT_EQ(v.type() == Variant::Type::kBool, Accepts([&] { v.AsBool(); }));
    EXPECT_EQ(v.type() == Variant::Type::kBStr, Accepts([&] { v.AsBStr(); }));
    EXPECT_EQ(v.type() == Variant::Type::kDispatch, Accepts([&] { v.AsObject(); }));
  }
  EXPECT_TRUE(Variant().is_empty());
  EXPECT_EQ(Variant::I4(-5).AsI4(), -5);
  EXPECT_EQ(Variant::BStr(u"IPM.Note").AsBStr(), u"IPM.Note");
  // A null object still counts as an object, so the accessor returns null and does not throw.
  EXPECT_EQ(Variant::Object(nullptr).AsObject(), nullptr);
  try {
    Variant::I4(1).AsBStr();
    FAIL();
  } catch (const DispatchError& e) {
    EXPECT_EQ(e.message(), u"Type mismatch.");
    EXPECT_EQ(e.code(), ErrorCode::kTypeMismatch);
  }
}

TEST_F(DispatchTest, CallsAndErrorsWithAndWithoutText) {
  auto echo = std::make_shared<Echo>();
  EXPECT_EQ(echo->Get(1).AsI4(), 42);
  const Variant text = Variant::BStr(u"Disk full: 'x.pst'");
  try {
    echo->Call(2, std::span(&text, 1));
    FAIL();
  } catch (const DispatchError& e) {
    EXPECT_EQ(e.message(), u"Disk full: 'x.pst'");
    EXPECT_STREQ(e.what(), "Disk full: 'x.pst'");
  }
  try {
    echo->Call(3);
    FAIL();
  } catch (const DispatchError& e) {
    EXPECT_TRUE(e.message().empty());
  }
  EXPECT_THROW(echo->Call(2), DispatchError);  // missing argument
  EXPECT_THROW(echo->Call(99), DispatchError);
}

TEST_F(DispatchTest, CallFromAnotherThreadFails) {
  auto echo = std::make_shared<Echo>();
  std::u16string message;
  std::thread other([&] {
    // The second thread enters an apartment of its own, so the failure can come only from using an
    // object that belongs to another thread.
    ApartmentScope apartment;
    try {
      echo->Get(1);
    } catch (const DispatchError& e) {
      message = e.message();
    }
  });
  // The join has to come before message is read, as the other thread writes it. If the call did
  // not throw, message stays empty and the search fails.
  other.join();
  EXPECT_NE(message.find(u"different thread"), std::u16string::npos);
  EXPECT_EQ(echo->Get(1).AsI4(), 42);
}

TEST(ApartmentTest, ObjectsNeedAnInitialisedApartmentAndCallsNest) {
  // A new thread starts outside any apartment, whatever the main thread has done. Initialising
  // returns true only the first time, and each call needs its own uninitialise: the depth goes 1,
  // 2, 1, 0.
  std::thread worker([] {
    EXPECT_FALSE(IsApartmentInitialized());
    EXPECT_THROW(std::make_shared<Echo>(), DispatchError);
    EXPECT_TRUE(InitializeApartment());
    EXPECT_FALSE(InitializeApartment());
    UninitializeApartment();
    EXPECT_TRUE(IsApartmentInitialized());
    UninitializeApartment();
    EXPECT_FALSE(IsApartmentInitialized());
  });
  worker.join();
}

TEST_F(DispatchTest, RegistryCreatesRegisteredClassesOnly) {
  try {
    CreateObject(u"Redemption.RDOSession");
    FAIL();
  } catch (const DispatchError& e) {
    EXPECT_EQ(e.message(), u"Class not registered\r\n");
    EXPECT_EQ(e.code(), ErrorCode::kClassNotRegistered);
  }
  {
    // The class exists only while this object lives. The lookup ignores letter case, and after the
    // block the same name fails again.
    ScopedClassRegistration registration(u"Redemption.RDOSession",
                                         [] { return std::make_shared<Echo>(); });
    EXPECT_EQ(CreateObject(u"redemption.rdosession")->Get(1).AsI4(), 42);
  }
  EXPECT_THROW(CreateObject(u"Redemption.RDOSession"), DispatchError);
}

}  // namespace
}  // namespace zorvane::com
