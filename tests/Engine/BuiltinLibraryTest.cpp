/*
 * Drives the built-in scripting library through CScripting and the ScriptingTest helpers. It calls
 * global functions, methods and properties, and checks each outcome's result flag, value and exact
 * error text. The areas covered are colour packing and point-in-polygon, the Stream and TextReader
 * classes, Matrix4x4 and vector arithmetic, reflection's tostring and clone, and the json
 * namespace. The fixture owns one CScripting, whose classes and namespaces are looked up by name.
 * Stream fixtures are built by filling an unlimited buffer and wrapping it in a CScriptStream, so
 * scripts read the given bytes from the start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Engine/Context.h"
#include "ScriptingTestSupport.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// Builds the plain number array [0, 1, 0], which crossProduct accepts where a vector is expected.
CArgumentArray* NumberArray3()
{
	CArgumentArray* pArray = new CArgumentArray();
	pArray->AddNumber(0.0);
	pArray->AddNumber(1.0);
	pArray->AddNumber(0.0);
	return pArray;
}

class BuiltinLibrary : public testing::Test
{
protected:
	BuiltinLibrary() : m_Scripting(nullptr) {}

	// Calls a function on the global namespace, returning the outcome with its result flag, value
	// and error text.
	tOutcome Global(const char* szName, CArgumentArray* pArguments = nullptr) { return CallGlobal(&m_Scripting, m_Scripting.GetGlobal(), szName, pArguments); }
	Strong<CScriptStream> StreamOver(const std::vector<uint8_t>& bytes)
	{
		Strong<CUnlimitedStream> pBuffer = Adopt(new CUnlimitedStream());
		// An empty vector skips Write; rewinding lets the script read from the first byte.
		if (!bytes.empty())
			pBuffer->Write(bytes.data(), bytes.size());
		pBuffer->Rewind();
		return Adopt(new CScriptStream(m_Scripting.GetStreamClass(), pBuffer));
	}
	Strong<CBaseObject> Vec3(float x, float y, float z)
	{
		return Construct(&m_Scripting, m_Scripting.GetVector3DClass(), Args().Float(x).Float(y).Float(z));
	}
	static CVector3D AsVector3D(const tOutcome& outcome)
	{
		CVector3D v;
		// Fails the test unless the outcome carries a value convertible to a vector; otherwise the
		// default vector is returned.
		EXPECT_TRUE(!outcome.m_pValue.IsNull() && outcome.m_pValue->ToVector3D(&v));
		return v;
	}

	CScripting m_Scripting;
};

}

TEST_F(BuiltinLibrary, ColoursAndPolygons)
{
	// With alpha omitted the result is 0xFF << 24 | 255 << 16 = 0xFFFF0000, which is -65536 as
	// int32_t.
	EXPECT_EQ(Number<int32_t>(Global("toColour", Args().Int(255).Int(0).Int(0))), -65536);
	// Each component keeps only its low 8 bits, so red 256 becomes 0: 1 << 8 | 2 = 258 with alpha
	// 0.
	EXPECT_EQ(Number<int32_t>(Global("toColour", Args().Int(256).Int(1).Int(2).Int(0))), 258);
	// With only two components, the missing third is reported by its argument number.
	EXPECT_EQ(Global("toColour", Args().Int(1).Int(2)).m_strError, "Expected integer for argument 3");

	Args square;
	// The first Vec2 is the point under test, and the other four are the unit square's corners.
	square.Vec2(0.5f, 0.5f).Vec2(0, 0).Vec2(1, 0).Vec2(1, 1).Vec2(0, 1);
	tOutcome inside = Global("inPoly", square);
	ASSERT_TRUE(inside.m_bResult);
	EXPECT_TRUE(inside.m_pValue->ToBoolean());
	tOutcome outside = Global("inPoly", Args().Vec2(2, 2).Vec2(0, 0).Vec2(1, 0).Vec2(1, 1).Vec2(0, 1));
	EXPECT_FALSE(outside.m_pValue->ToBoolean());
	// A point with no polygon behind it is reported as outside.
	EXPECT_FALSE(Global("inPoly", Args().Vec2(0, 0)).m_pValue->ToBoolean()) << "only the point";
	Args tooMany;
	for (int i = 0; i < 130; ++i)
		tooMany.Vec2(0, 0);
	// 130 points are more than inPoly accepts.
	EXPECT_EQ(Global("inPoly", tooMany).m_strError, "Too many points");
	EXPECT_EQ(Global("inPoly", Args().Vec2(0, 0).Vec2(1, 1).Str("x")).m_strError, "Expected Vector2D for argument 3");
}

TEST_F(BuiltinLibrary, StreamReadsWritesAndClosing)
{
	Strong<CScriptStream> pStream = StreamOver({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
	// Four 0xFF bytes read as unsigned 32-bit come back as -1 when taken as int32_t; the next two
	// bytes read as 65535.
	EXPECT_EQ(Number<int32_t>(CallMethod(&m_Scripting, pStream, "readUInt32")), -1);
	EXPECT_EQ(Number<int32_t>(CallMethod(&m_Scripting, pStream, "readUInt16")), 65535);
	// The seventh byte is a zero length prefix, which gives an empty string and leaves the stream
	// at its end.
	tOutcome empty = CallMethod(&m_Scripting, pStream, "readString");
	ASSERT_TRUE(empty.m_bResult);
	EXPECT_EQ(Text(empty), "");
	EXPECT_EQ(CallMethod(&m_Scripting, pStream, "readInt8").m_strError, "unable to read");
	EXPECT_EQ(CallMethod(&m_Scripting, pStream, "readBytes", Args().Int64(int64_t(1) << 40)).m_strError, "unable to read")
		<< "a huge count is refused before anything is allocated";
	// All seven bytes were consumed, and the failed reads left the position at 7.
	EXPECT_EQ(Number<int64_t>(GetProperty(&m_Scripting, pStream, "position")), 7);

	Strong<CScriptStream> pOut = StreamOver({});
	ASSERT_TRUE(CallMethod(&m_Scripting, pOut, "writeBytes", Args().Str("abc")).m_bResult);
	ASSERT_TRUE(CallMethod(&m_Scripting, pOut, "writeInt16", Args().Int(-2)).m_bResult);
	ASSERT_TRUE(CallMethod(&m_Scripting, pOut, "writeString", Args().Str("hi")).m_bResult);
	CUnlimitedStream* pBuffer = static_cast<CUnlimitedStream*>(pOut->m_Value.GetPointer());
	EXPECT_EQ(std::vector<uint8_t>(pBuffer->GetData(), pBuffer->GetData() + pBuffer->GetLength()),
		(std::vector<uint8_t>{'a', 'b', 'c', 0xFE, 0xFF, 0x02, 'h', 'i'}));
	EXPECT_EQ(CallMethod(&m_Scripting, pOut, "writeBytes", Args().Int(1)).m_strError, "Expected bytes for argument 1");

	// A reader made on the stream keeps it open after the stream object is closed.
	Strong<CScriptStream> pText = StreamOver({'o', 'n', 'e', '\n', 't', 'w', 'o', '\n'});
	Strong<CBaseObject> pReader = Construct(&m_Scripting, m_Scripting.GetTextReaderClass(), Args().Object(pText));
	ASSERT_FALSE(pReader.IsNull()) << g_szError;
	ASSERT_TRUE(CallMethod(&m_Scripting, pText, "close").m_bResult);
	// A second close fails, as does any read or property on the closed stream.
	EXPECT_EQ(CallMethod(&m_Scripting, pText, "close").m_strError, "stream already closed");
	EXPECT_EQ(CallMethod(&m_Scripting, pText, "readInt8").m_strError, "stream closed");
	EXPECT_EQ(GetProperty(&m_Scripting, pText, "length").m_strError, "stream already closed");
	EXPECT_EQ(Text(CallMethod(&m_Scripting, pReader, "readLine")), "one");
	EXPECT_EQ(Text(CallMethod(&m_Scripting, pReader, "readLine")), "two");
	// At the end of the data, readLine gives null rather than an empty string.
	EXPECT_TRUE(CallMethod(&m_Scripting, pReader, "readLine").m_pValue->IsNull());
	// loadText still returns the whole text after the lines have been read.
	EXPECT_EQ(Text(CallMethod(&m_Scripting, pReader, "loadText")), "one\ntwo\n");
	ASSERT_TRUE(CallMethod(&m_Scripting, pReader, "close").m_bResult);
	ASSERT_TRUE(CallMethod(&m_Scripting, pReader, "close").m_bResult) << "closing twice is fine";
	EXPECT_EQ(CallMethod(&m_Scripting, pReader, "readLine").m_strError, "TextReader is closed");
	// A TextReader on a closed stream is refused.
	Strong<CScriptStream> pClosed = StreamOver({});
	CallMethod(&m_Scripting, pClosed, "close");
	EXPECT_TRUE(Construct(&m_Scripting, m_Scripting.GetTextReaderClass(), Args().Object(pClosed)).IsNull());
	// Construct reports its failure text through g_szError.
	EXPECT_STREQ(g_szError, "Stream closed");
	// Methods check their object first.
	Strong<CBaseObject> pVector = Vec3(1, 2, 3);
	ReflectedFunction* pRead = m_Scripting.GetStreamClass()->GetFunction("readInt8");
	// Calling the raw function with a Vector3D as 'this', or with no 'this', is refused before any
	// read.
	EXPECT_EQ(CallFunction(&m_Scripting, pRead->m_Function, nullptr, pVector, nullptr).m_strError, "Stream expected for 'this'");
	EXPECT_EQ(CallFunction(&m_Scripting, pRead->m_Function, nullptr, nullptr, nullptr).m_strError, "'this' is null");
}

TEST_F(BuiltinLibrary, Matrices)
{
	Strong<CBaseObject> pMatrix = Construct(&m_Scripting, m_Scripting.GetMatrix4x4Class());
	ASSERT_FALSE(pMatrix.IsNull());
	EXPECT_EQ(CallMethod(&m_Scripting, pMatrix, "getElement", Args().Int(16)).m_strError, "invalid index");
	// The index is rejected before the string value is looked at.
	EXPECT_EQ(CallMethod(&m_Scripting, pMatrix, "setElement", Args().Int(16).Str("not checked first")).m_strError, "invalid index");
	ASSERT_TRUE(CallMethod(&m_Scripting, pMatrix, "setRotateZ", Args().Float(0.5f)).m_bResult);
	// After setRotateZ(0.5), element 5 holds cos 0.5 and the m12 property holds sin 0.5.
	EXPECT_FLOAT_EQ(Number<float>(CallMethod(&m_Scripting, pMatrix, "getElement", Args().Int(5))), std::cos(0.5f));
	EXPECT_FLOAT_EQ(Number<float>(GetProperty(&m_Scripting, pMatrix, "m12")), std::sin(0.5f));

	ASSERT_TRUE(CallMethod(&m_Scripting, pMatrix, "setTranslate", Args().Vec3(1, 2, 3)).m_bResult);
	CVector3D moved = AsVector3D(CallMethod(&m_Scripting, pMatrix, "transformCoordinate", Args().Vec3(1, 1, 1)));
	// Translation by (1, 2, 3) moves (1, 1, 1) to (2, 3, 4).
	EXPECT_EQ(moved, CVector3D(2, 3, 4));

	CMatrix4x4 identity;
	tOutcome inverse = CallMethod(&m_Scripting, pMatrix, "setInverse", Args().Matrix(identity));
	// Inverting the identity returns 1 and leaves the identity in place.
	EXPECT_EQ(Number<float>(inverse), 1.0f);
	EXPECT_TRUE(static_cast<CScriptMatrix4x4*>(pMatrix.GetPointer())->m_Value == identity);
	CMatrix4x4 zeroRow;
	// Zeroing the second row, elements 4 to 7, makes the matrix singular; setInverse still
	// succeeds but returns null.
	zeroRow.m[4] = zeroRow.m[5] = zeroRow.m[6] = zeroRow.m[7] = 0.0f;
	tOutcome singular = CallMethod(&m_Scripting, pMatrix, "setInverse", Args().Matrix(zeroRow));
	ASSERT_TRUE(singular.m_bResult);
	EXPECT_TRUE(singular.m_pValue->IsNull());
	CMatrix4x4 scale;
	scale.m[0] = 2.0f;
	scale.m[5] = 4.0f;
	CallMethod(&m_Scripting, pMatrix, "setInverse", Args().Matrix(scale));
	// The inverse of a scale of 4 in element 5 holds 0.25 there.
	EXPECT_FLOAT_EQ(static_cast<CScriptMatrix4x4*>(pMatrix.GetPointer())->m_Value.m[5], 0.25f);
	EXPECT_EQ(CallMethod(&m_Scripting, pMatrix, "setMultiply", Args()).m_strError, "Expected Matrix4x4 for argument 1");
}

TEST_F(BuiltinLibrary, Vectors)
{
	Strong<CBaseObject> pA = Vec3(0, 0, 0);
	// interpolate clamps its factor to the range -1 to 1: from the origin towards (2, 4, 6), t = 2
	// gives (2, 4, 6) and t = -2 gives (-2, -4, -6).
	CVector3D clampedHigh = AsVector3D(CallMethod(&m_Scripting, pA, "interpolate", Args().Vec3(2, 4, 6).Float(2)));
	EXPECT_EQ(clampedHigh, CVector3D(2, 4, 6));
	CVector3D clampedLow = AsVector3D(CallMethod(&m_Scripting, pA, "interpolate", Args().Vec3(2, 4, 6).Float(-2)));
	EXPECT_EQ(clampedLow, CVector3D(-2, -4, -6));
	// extrapolate is not clamped, so t = 2 gives (4, 8, 12).
	CVector3D extrapolated = AsVector3D(CallMethod(&m_Scripting, pA, "extrapolate", Args().Vec3(2, 4, 6).Float(2)));
	EXPECT_EQ(extrapolated, CVector3D(4, 8, 12));
	// Normalising a zero vector returns length 0 and leaves the vector at zero.
	EXPECT_EQ(Number<float>(CallMethod(&m_Scripting, pA, "normalise")), 0.0f);
	EXPECT_EQ(static_cast<CScriptVector3D*>(pA.GetPointer())->m_Value, CVector3D(0, 0, 0));

	Strong<CBaseObject> pB = Vec3(3, 0, 4);
	EXPECT_EQ(Number<float>(GetProperty(&m_Scripting, pB, "length")), 5.0f);
	// normalise returns the length before scaling: (3, 0, 4) has length 5, so z becomes 4 / 5 =
	// 0.8.
	EXPECT_EQ(Number<float>(CallMethod(&m_Scripting, pB, "normalise")), 5.0f);
	EXPECT_FLOAT_EQ(static_cast<CScriptVector3D*>(pB.GetPointer())->m_Value.z, 0.8f);
	// (1, 0, 0) × (0, 1, 0) = (0, 0, 1).
	CVector3D cross = AsVector3D(CallMethod(&m_Scripting, Vec3(1, 0, 0), "crossProduct", Args().Value(NumberArray3())));
	EXPECT_EQ(cross, CVector3D(0, 0, 1));

	// toString and clone are the classes' own functions, reached through "reflection".
	tOutcome text = CallGlobal(&m_Scripting, m_Scripting.GetReflectionNamespace(), "tostring", Args().Object(Vec3(1, 2, 3)));
	EXPECT_EQ(Text(text), "X: 1.000 Y: 2.000 Z: 3.000");
	// A single argument sets X only, and Y stays 0.
	Strong<CBaseObject> pVec2 = Construct(&m_Scripting, m_Scripting.GetVector2DClass(), Args().Float(1.5f));
	EXPECT_EQ(Text(CallGlobal(&m_Scripting, m_Scripting.GetReflectionNamespace(), "tostring", Args().Object(pVec2))), "X: 1.500 Y: 0.000");
	tOutcome copy = CallGlobal(&m_Scripting, m_Scripting.GetReflectionNamespace(), "clone", Args().Object(pVec2));
	ASSERT_TRUE(copy.m_bResult);
	// clone yields a different object, not the one passed in.
	EXPECT_NE(copy.m_pValue->ToObject(), pVec2.GetPointer());
	// A Vec3 travels as a plain vector value, and an element as an element value.
	Strong<CArgument> pValue;
	pValue.New(Reflection::ToArgument(Vec3(7, 8, 9), &m_Scripting));
	EXPECT_EQ(pValue->GetType(), ARGUMENT_VECTOR3D);
	EXPECT_EQ(Global("inPoly", Args().Vec2(0, 0).Object(pVec2)).m_strError, "Expected Vector2D for argument 2")
		<< "objects become values in the engines, not in the frame";
}

TEST_F(BuiltinLibrary, JsonEncodesAndDecodesWithItsNameOnEachError)
{
	ReflectedNamespace* pJson = m_Scripting.GetGlobal()->GetNamespace("json");
	ASSERT_NE(pJson, nullptr);
	tOutcome encoded = CallGlobal(&m_Scripting, pJson, "encode", Args().Value(new CArgumentDouble(2.5)));
	ASSERT_TRUE(encoded.m_bResult) << encoded.m_strError;
	EXPECT_STREQ(encoded.m_pValue->ToString(), "2.5");
	// Errors raised inside json functions are prefixed with the function's name.
	EXPECT_EQ(CallGlobal(&m_Scripting, pJson, "encode", Args().Vec3(1, 2, 3)).m_strError, "json.encode: a Vec3 cannot be encoded");

	tOutcome decoded = CallGlobal(&m_Scripting, pJson, "decode", Args().Str("{\"a\":[1]}"));
	ASSERT_TRUE(decoded.m_bResult) << decoded.m_strError;
	ASSERT_TRUE(decoded.m_pValue->IsMap());
	EXPECT_TRUE(static_cast<CArgumentMap*>(decoded.m_pValue.GetPointer())->Get("a")->IsArray());
	// "[1," is three characters long, so the end of text is met at offset 3.
	EXPECT_EQ(CallGlobal(&m_Scripting, pJson, "decode", Args().Str("[1,")).m_strError, "json.decode: unexpected end of text at offset 3");
	// A wrong argument type is caught by the argument check, which adds no json prefix.
	EXPECT_EQ(CallGlobal(&m_Scripting, pJson, "decode", Args().Int(1)).m_strError, "Expected string for argument 1");
}
