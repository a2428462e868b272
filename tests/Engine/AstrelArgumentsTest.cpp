/*
 * Tests the server's argument values: which tags can be created, the exact bytes each kind writes,
 * round trips through a memory stream, and reads of hostile streams that must fail. Written and
 * ReadBack are the two halves every stream test uses: Written writes a value and checks that
 * GetSize agrees, and ReadBack reads the bytes into a fresh value of a given tag. Net object ids
 * resolve through CRegistry when it is passed as the read context. The other tests cover number
 * narrowing, ownership when arrays and maps replace elements, deep cloning, and UTF-8 cleanup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Engine/AstrelArguments.h"
#include "Engine/BinaryWriter.h"

using namespace Astrel3D;

namespace {

std::vector<unsigned char> Written(const CArgument* pValue)
{
	// Each call writes into its own growing stream, so the returned bytes belong to this one value
	// only.
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	EXPECT_TRUE(pValue->Write(stream));
	size_t size = 0;
	EXPECT_TRUE(pValue->GetSize(&size));
	// GetSize must predict exactly what Write emits; a mismatch would mean a size computed ahead
	// of writing is wrong.
	EXPECT_EQ(size, stream->GetLength()) << "GetSize disagrees with Write for " << pValue->GetTypeName();
	return std::vector<unsigned char>(stream->GetData(), stream->GetData() + stream->GetLength());
}

// Reads a fresh value of the tag from bytes; null when the read fails.
CArgument* ReadBack(uint8_t tag, const std::vector<unsigned char>& bytes, INetObjectRegistry* pContext = nullptr)
{
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(bytes.data(), bytes.size()));
	// A net object value is built directly rather than through Create, and the context is set
	// before Read, because reading resolves ids through it.
	CArgument* pValue = tag == ARGUMENT_NETOBJECT ? new CArgumentNetObject() : CArgument::Create(tag);
	if (!pValue)
		return nullptr;
	pValue->m_pContext = pContext;
	if (!pValue->Read(stream))
	{
		// On a failed read the half-built value is released here, so the caller gets either a
		// value it must release or null.
		pValue->Release();
		return nullptr;
	}
	return pValue;
}

struct CRegistry : INetObjectRegistry
{
	// Ids not in the map give null, as id 99 does in ElementValuesResolveThroughContext.
	CBaseObject* FindNetObject(int32_t iId) override
	{
		auto it = m_Objects.find(iId);
		return it == m_Objects.end() ? nullptr : it->second;
	}
	int32_t GetNetObjectId(const CBaseObject* pObject) override
	{
		// This is a linear search by pointer, with -1 when the object is not registered; the
		// registry holds raw pointers and does not own the objects.
		for (const auto& entry : m_Objects)
			if (entry.second == pObject)
				return entry.first;
		return -1;
	}
	std::map<int32_t, CBaseObject*> m_Objects;
};

}

TEST(Arguments, CreateByTag)
{
	for (uint32_t tag = 0; tag <= 22; ++tag)
	{
		CArgument* pValue = CArgument::Create(tag);
		// Create gives null for these eight tags; every value it does make reports the tag it was
		// asked for and starts with a single reference.
		bool bExpected = !(tag == 3 || tag == 6 || tag == 7 || tag == 10 || tag == 13 || tag == 14 || tag == 20 || tag == 22);
		EXPECT_EQ(pValue != nullptr, bExpected) << tag;
		if (pValue)
		{
			EXPECT_EQ(pValue->GetType(), tag);
			EXPECT_EQ(pValue->GetRefCount(), 1);
			pValue->Release();
		}
	}
	EXPECT_STREQ(GetArgumentTypeName(23), "unknown");
	EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_DOUBLE), "number");
	EXPECT_STREQ(GetArgumentTypeEnumName(ARGUMENT_BYTES), "ARGUMENT_BYTES");
}

TEST(Arguments, PinnedStreamForms)
{
	CArgumentBoolean yes(true);
	EXPECT_EQ(Written(&yes), (std::vector<unsigned char>{1}));
	CArgumentInteger one(1);
	EXPECT_EQ(Written(&one), (std::vector<unsigned char>{1, 0, 0, 0}));

	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	array->AddNumber(5);
	array->AddString("abc");
	EXPECT_EQ(Written(array), (std::vector<unsigned char>{0x02, 0x04, 0x05, 0x00, 0x00, 0x00, 0x02, 0x03, 0x61, 0x62, 0x63}));

	CArgumentMap empty;
	EXPECT_EQ(Written(&empty), (std::vector<unsigned char>{0x00}));

	// A length of 200 does not fit in seven bits, so it takes two bytes, 0xC8 then 0x01 (72 plus 1
	// times 128), and the 200 characters follow, for 202 bytes in all.
	CArgumentString longText(std::string(200, 'x').c_str());
	std::vector<unsigned char> bytes = Written(&longText);
	ASSERT_EQ(bytes.size(), 202u);
	EXPECT_EQ(bytes[0], 0xC8);
	EXPECT_EQ(bytes[1], 0x01);

	CArgumentBytes none;
	EXPECT_EQ(Written(&none), (std::vector<unsigned char>{0x00}));

	// The id is written as four bytes with the low byte first.
	CArgumentNetObject element(nullptr, 0x01020304);
	EXPECT_EQ(Written(&element), (std::vector<unsigned char>{4, 3, 2, 1}));
	CArgumentFunction function;
	// A function value writes no bytes at all, yet Written still checks that its size is zero.
	EXPECT_TRUE(Written(&function).empty());
}

TEST(Arguments, EveryStreamableKindRoundTrips)
{
	CMatrix4x4 matrix;
	for (int i = 0; i < 16; ++i)
		matrix.m[i] = static_cast<float>(i) * 0.5f;
	const unsigned char raw[] = {0, 1, 2, 255};

	Strong<CArgumentMap> inner = Adopt(new CArgumentMap());
	inner->SetAndOwn("k", new CArgumentDouble(2.5));
	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	array->AddNull();
	array->AddUndefined();
	array->AddBoolean(true);
	array->AddString("h\xC3\xA9llo");
	array->AddNumber(-7);
	// This number does not fit in 32 bits, so the round trip checks that the wide integer keeps
	// all 64.
	array->AddNumber(static_cast<int64_t>(-5000000000LL));
	array->AddNumber(1.25f);
	array->AddNumber(-0.125);
	array->AddVector2D(CVector2D(1, 2));
	array->AddVector3D(CVector3D(3, 4, 5));
	array->AddMatrix4x4(matrix);
	array->AddBytes(raw, sizeof(raw));
	array->Add(inner);

	CArgument* pBack = ReadBack(ARGUMENT_ARRAY, Written(array));
	ASSERT_NE(pBack, nullptr);
	Strong<CArgumentArray> back;
	back.New(static_cast<CArgumentArray*>(pBack));
	// There are thirteen elements, one per kind added above, read back in the same order with the
	// same types.
	ASSERT_EQ(back->GetArrayCount(), 13u);
	EXPECT_EQ(back->GetAt(0)->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(back->GetAt(1)->GetType(), ARGUMENT_UNDEFINED);
	EXPECT_TRUE(back->GetAt(2)->ToBoolean());
	EXPECT_STREQ(back->GetAt(3)->ToString(), "h\xC3\xA9llo");
	int32_t i32 = 0;
	int64_t i64 = 0;
	float f = 0;
	double d = 0;
	EXPECT_TRUE(back->GetAt(4)->ToNumber(&i32));
	EXPECT_EQ(i32, -7);
	back->GetAt(5)->ToNumber(&i64);
	EXPECT_EQ(i64, -5000000000LL);
	back->GetAt(6)->ToNumber(&f);
	EXPECT_EQ(f, 1.25f);
	back->GetAt(7)->ToNumber(&d);
	EXPECT_EQ(d, -0.125);
	CVector2D v2;
	CVector3D v3;
	CMatrix4x4 m;
	EXPECT_TRUE(back->GetAt(8)->ToVector2D(&v2));
	EXPECT_EQ(v2, CVector2D(1, 2));
	EXPECT_TRUE(back->GetAt(9)->ToVector3D(&v3));
	EXPECT_EQ(v3, CVector3D(3, 4, 5));
	EXPECT_TRUE(back->GetAt(10)->ToMatrix4x4(&m));
	EXPECT_EQ(m, matrix);
	size_t length = 0;
	const uint8_t* pBytes = back->GetAt(11)->ToBytes(&length);
	ASSERT_EQ(length, 4u);
	EXPECT_EQ(pBytes[3], 255);
	ASSERT_TRUE(back->GetAt(12)->IsMap());
	CArgument* pK = static_cast<CArgumentMap*>(back->GetAt(12))->Get("k");
	ASSERT_NE(pK, nullptr);
	pK->ToNumber(&d);
	EXPECT_EQ(d, 2.5);
}

TEST(Arguments, ElementValuesResolveThroughContext)
{
	Strong<CBaseObject> object = Adopt(new CBaseObject());
	CRegistry registry;
	registry.m_Objects[42] = object;
	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	// Id 99 is written but never registered, so it cannot resolve on the way back.
	array->AddAndOwn(new CArgumentNetObject(object, 42));
	array->AddAndOwn(new CArgumentNetObject(nullptr, 99));
	std::vector<unsigned char> bytes = Written(array);

	Strong<CArgumentArray> withContext;
	withContext.New(static_cast<CArgumentArray*>(ReadBack(ARGUMENT_ARRAY, bytes, &registry)));
	ASSERT_FALSE(withContext.IsNull());
	EXPECT_EQ(withContext->GetAt(0)->ToObject(), object.GetPointer());
	EXPECT_EQ(withContext->GetAt(1)->ToObject(), nullptr);

	Strong<CArgumentArray> withoutContext;
	withoutContext.New(static_cast<CArgumentArray*>(ReadBack(ARGUMENT_ARRAY, bytes)));
	ASSERT_FALSE(withoutContext.IsNull());
	EXPECT_EQ(withoutContext->GetAt(0)->ToObject(), nullptr);
	// Without a context, the object stays null but the id read from the stream is kept.
	EXPECT_EQ(static_cast<CArgumentNetObject*>(withoutContext->GetAt(0))->m_iId, 42);
}

TEST(Arguments, InstanceValuesCannotBeStreamed)
{
	Strong<CBaseObject> object = Adopt(new CBaseObject());
	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	array->AddObject(object);
	EXPECT_EQ(array->GetAt(0)->GetType(), ARGUMENT_OBJECT);
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	EXPECT_FALSE(array->Write(stream));
	// GetSize skips what cannot be sized.
	size_t size = 0;
	EXPECT_TRUE(array->GetSize(&size));
	// The object element adds nothing, not even a tag, so the one byte left is the array's element
	// count.
	EXPECT_EQ(size, 1u);
}

TEST(Arguments, OverlongArrayIsNotWritten)
{
	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	for (int i = 0; i < 256; ++i)
		array->AddNull();
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	// The array is refused before anything is written, so the stream stays empty; 255 elements are
	// still accepted, as ValueBudgetStopsAmplification builds.
	EXPECT_FALSE(array->Write(stream));
	EXPECT_EQ(stream->GetLength(), 0u);
}

struct BadStreamCase
{
	const char* m_szName;
	uint8_t m_Tag;
	std::vector<unsigned char> m_Bytes;
};

class BadValueStreams : public testing::TestWithParam<BadStreamCase>
{
};

// Each case passes its tag to ReadBack with bytes that are truncated, oversized or badly tagged,
// and the read must fail cleanly.
TEST_P(BadValueStreams, ReadFails)
{
	EXPECT_EQ(ReadBack(GetParam().m_Tag, GetParam().m_Bytes), nullptr);
}

static std::vector<unsigned char> NestedArrays(int depth)
{
	// Each level is a count of one followed by an array tag, and the innermost array has a count
	// of zero. ReadBack makes the outermost array itself, so depth levels give depth plus one
	// arrays.
	std::vector<unsigned char> bytes;
	for (int i = 0; i < depth; ++i)
	{
		bytes.push_back(1);
		bytes.push_back(ARGUMENT_ARRAY);
	}
	bytes.push_back(0);
	return bytes;
}

// The lambda turns each case's name into its test name, so the names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(Hostile, BadValueStreams, testing::Values(
	BadStreamCase{"StringEndsInsideText", ARGUMENT_STRING, {0x05, 'a', 'b'}},
	BadStreamCase{"StringLengthHuge", ARGUMENT_STRING, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}},
	BadStreamCase{"StringVarintTooLong", ARGUMENT_STRING, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
	BadStreamCase{"BytesPastEnd", ARGUMENT_BYTES, {0x04, 1, 2}},
	BadStreamCase{"UnknownTagInArray", ARGUMENT_ARRAY, {0x01, 22}},
	BadStreamCase{"ReservedTagInArray", ARGUMENT_ARRAY, {0x01, ARGUMENT_OBJECT}},
	BadStreamCase{"ArrayEndsBeforeTag", ARGUMENT_ARRAY, {0x02, ARGUMENT_NIL}},
	BadStreamCase{"MapCountWithNoEntries", ARGUMENT_MAP, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
	BadStreamCase{"MapKeyPastEnd", ARGUMENT_MAP, {0x01, ARGUMENT_NIL, 0x09, 'k'}},
	BadStreamCase{"MapUnknownTag", ARGUMENT_MAP, {0x01, 200, 0x01, 'k'}},
	BadStreamCase{"MatrixShort", ARGUMENT_MATRIX4X4, std::vector<unsigned char>(63, 0)},
	BadStreamCase{"DeepNesting", ARGUMENT_ARRAY, NestedArrays(100000)}),
	[](const testing::TestParamInfo<BadStreamCase>& info) { return info.param.m_szName; });

TEST(Arguments, NestingUpToTheLimitReads)
{
	// Thirty-two levels read; one more level is refused.
	CArgument* pValue = ReadBack(ARGUMENT_ARRAY, NestedArrays(32));
	ASSERT_NE(pValue, nullptr);
	pValue->Release();
	EXPECT_EQ(ReadBack(ARGUMENT_ARRAY, NestedArrays(33)), nullptr);
}

TEST(Arguments, ValueBudgetStopsAmplification)
{
	// 255 arrays of 255 nulls: 65,280 values from 65 KB.
	std::vector<unsigned char> bytes = {255};
	// The stream is 1 + 255 × (2 + 255) = 65,536 bytes, and it stays within the nesting and
	// per-array limits. Only the total count of values can reject it.
	for (int i = 0; i < 255; ++i)
	{
		bytes.push_back(ARGUMENT_ARRAY);
		bytes.push_back(255);
		bytes.insert(bytes.end(), 255, ARGUMENT_NIL);
	}
	EXPECT_EQ(ReadBack(ARGUMENT_ARRAY, bytes), nullptr);
}

TEST(Arguments, ShortNumbersStillCount)
{
	// A one-byte stream reads as the integer 0x34, while an empty stream fails.
	CArgument* pValue = ReadBack(ARGUMENT_INTEGER, {0x34});
	ASSERT_NE(pValue, nullptr);
	int32_t i = 0;
	pValue->ToNumber(&i);
	EXPECT_EQ(i, 0x34);
	pValue->Release();
	EXPECT_EQ(ReadBack(ARGUMENT_INTEGER, {}), nullptr);
}

TEST(Arguments, NumberConversions)
{
	CArgumentFloat negative(-2.7f);
	int iValue = 0;
	// Float to integer truncates toward zero, so -2.7 becomes -2.
	EXPECT_TRUE(negative.ToNumber(&iValue));
	EXPECT_EQ(iValue, -2);
	CArgumentDouble big(9223372036854775808.0);
	uint64_t ullValue = 0;
	EXPECT_TRUE(big.ToNumber(&ullValue));
	// Here 2^63 is exact as a double and does not fit in int64, yet it still reaches uint64
	// intact.
	EXPECT_EQ(ullValue, 9223372036854775808ull);
	CArgumentInteger wide(0x1234);
	uint8_t byte = 0;
	wide.ToNumber(&byte);
	EXPECT_EQ(byte, 0x34);
	CArgumentDouble nan(std::nan(""));
	int32_t fromNan = 5;
	nan.ToNumber(&fromNan);
	// NaN becomes zero instead of leaving the output as it was.
	EXPECT_EQ(fromNan, 0);
	CArgumentString text("12");
	int32_t untouched = 9;
	// A string is not parsed as a number; the call fails and leaves its output untouched.
	EXPECT_FALSE(text.ToNumber(&untouched));
	EXPECT_EQ(untouched, 9);
	EXPECT_TRUE(wide.SetNumber(3.9));
	// SetNumber truncates the double, so 3.9 becomes 3.
	EXPECT_EQ(wide.m_Value, 3);
}

TEST(Arguments, FloatsIntoNarrowIntegersKeepTheLowBits)
{
	// Truncated toward zero through 64 bits, then the target's low bits.
	struct tCase
	{
		double m_dValue;
		uint32_t m_uiExpected;
		int32_t m_iExpected;
		uint8_t m_ucExpected;
	};
	// Worked cases: 300.7 becomes 300, and its low byte is 300 - 256 = 44. -1.5 becomes -1, which
	// is all ones in every width. 2^32 leaves zero in the low 32 bits.
	const tCase cases[] = {
		{4278190335.0, 0xFF0000FFu, static_cast<int32_t>(0xFF0000FFu), 0xFF}, // a colour as a JavaScript number
		{4294967295.9, 0xFFFFFFFFu, -1, 0xFF},
		{4294967296.0, 0u, 0, 0},
		{-1.5, 0xFFFFFFFFu, -1, 0xFF},
		{2147483648.0, 0x80000000u, INT32_MIN, 0},
		{300.7, 300u, 300, 44},
	};
	for (const tCase& c : cases)
	{
		CArgumentDouble value(c.m_dValue);
		uint32_t uiValue = 0;
		int32_t iValue = 0;
		uint8_t ucValue = 0;
		ASSERT_TRUE(value.ToNumber(&uiValue) && value.ToNumber(&iValue) && value.ToNumber(&ucValue));
		EXPECT_EQ(uiValue, c.m_uiExpected) << c.m_dValue;
		EXPECT_EQ(iValue, c.m_iExpected) << c.m_dValue;
		EXPECT_EQ(ucValue, c.m_ucExpected) << c.m_dValue;
	}
	// Single precision takes the same road: 0xFF000000 is exact in a float.
	CArgumentFloat colour(4278190080.0f);
	uint32_t uiColour = 0;
	ASSERT_TRUE(colour.ToNumber(&uiColour));
	EXPECT_EQ(uiColour, 0xFF000000u);
}

TEST(Arguments, MoveReleasesDestinationElements)
{
	Strong<CArgumentArray> source = Adopt(new CArgumentArray());
	Strong<CArgumentArray> destination = Adopt(new CArgumentArray());
	CArgumentString* pOld = new CArgumentString("old");
	// This extra reference lets the test watch the old element after the destination lets go of
	// it.
	pOld->AddRef();
	destination->AddAndOwn(pOld);
	source->AddString("new");
	source->Move(destination);
	// Move released the destination's old element, so only the test's own reference remains; the
	// source ends up empty.
	EXPECT_EQ(pOld->GetRefCount(), 1);
	pOld->Release();
	EXPECT_EQ(source->GetArrayCount(), 0u);
	ASSERT_EQ(destination->GetArrayCount(), 1u);
	EXPECT_STREQ(destination->GetAt(0)->ToString(), "new");
}

TEST(Arguments, MapSetReplacesAndRemoves)
{
	CArgumentMap map;
	CArgumentInteger* pFirst = new CArgumentInteger(1);
	pFirst->AddRef();
	map.SetAndOwn("a", pFirst);
	map.SetAndOwn("a", new CArgumentInteger(2));
	// Replacing a key released the first value, so only the test's reference is left.
	EXPECT_EQ(pFirst->GetRefCount(), 1);
	pFirst->Release();
	int32_t i = 0;
	map.Get("a")->ToNumber(&i);
	EXPECT_EQ(i, 2);
	// Setting the stored value again keeps it.
	CArgument* pStored = map.Get("a");
	// This reference is handed to SetAndOwn, which takes ownership when it stores the value again
	// under the same key.
	pStored->AddRef();
	map.SetAndOwn("a", pStored);
	EXPECT_EQ(map.Get("a"), pStored);
	CArgumentInteger three(3);
	map.SetCopy("b", &three);
	EXPECT_NE(map.Get("b"), &three);
	// SetCopy stores a clone, so the map neither holds nor references the local value.
	EXPECT_EQ(three.GetRefCount(), 1);
	EXPECT_TRUE(map.Remove("a"));
	EXPECT_FALSE(map.Remove("a"));
	EXPECT_EQ(map.Get("a"), nullptr);
}

TEST(Arguments, CloneIsDeep)
{
	Strong<CArgumentArray> array = Adopt(new CArgumentArray());
	array->AddString("x");
	Strong<CArgument> clone;
	clone.New(array->Clone());
	// Changing the original's string after cloning must not reach the clone, which shows that
	// elements are copied as well.
	static_cast<CArgumentString*>(array->GetAt(0))->SetString("y", 1);
	EXPECT_STREQ(static_cast<CArgumentArray*>(clone.GetPointer())->GetAt(0)->ToString(), "x");
	CArgument bare(ARGUMENT_TABLE);
	EXPECT_EQ(bare.Clone(), nullptr);
	// An uncloneable element becomes undefined in the copy.
	Strong<CArgumentArray> withBare = Adopt(new CArgumentArray());
	withBare->Add(&bare);
	EXPECT_EQ(withBare->GetAt(0)->GetType(), ARGUMENT_UNDEFINED);
}

TEST(Arguments, SafeUTF8Representation)
{
	CArgumentString text("ok\xC3\xA9", 4);
	EXPECT_STREQ(text.GetConsequenceFreeUTF8Representation(), "ok\xC3\xA9");
	text.SetString("a\xFF" "b\xC3", 4);
	size_t length = 0;
	// Each bad byte, including the truncated sequence at the end, becomes U+FFFD (EF BF BD), so
	// the length is 1 + 3 + 1 + 3 = 8.
	EXPECT_EQ(std::string(text.GetConsequenceFreeUTF8Representation(&length)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
	EXPECT_EQ(length, 8u);
	// Overlong and surrogate forms are replaced too.
	text.SetString("\xC0\xAF\xED\xA0\x80", 5);
	// The replace call only builds the expected 15-byte string: each of the five input bytes gets
	// its own U+FFFD.
	EXPECT_EQ(std::string(text.GetConsequenceFreeUTF8Representation()), std::string(5, '\0').replace(0, 5, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}
