// The library every script sees whatever the game: colours, polygons, the platform, and the
// Stream, TextReader, Matrix4x4, Vec2 and Vec3 classes. All vector arithmetic is single precision.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"
#include "Engine/Json.h"
#include "Engine/OS.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

namespace {

// 1 KiB: the longest line "readLine" returns.
constexpr size_t LINE_BUFFER = 1024;
// The most polygon vertices "inPoly" takes.
constexpr int32_t MAX_POLYGON_POINTS = 128;

// ---- global functions -------------------------------------------------------------------------

bool FunctionToColour(CNativeState* pState, int32_t iArgumentCount, void*)
{
	// Red, green and blue are required. Alpha starts at 255 and is read only when a fourth
	// argument is passed.
	uint8_t rgColour[4] = {0, 0, 0, 255};
	for (int32_t i = 0; i < 3; ++i)
		if (!pState->CheckNumber(i, &rgColour[i]))
			return false;
	if (iArgumentCount > 3 && !pState->CheckNumber(3, &rgColour[3]))
		return false;
	// Packed as ARGB. toColour(255, 128, 0) gives 0xFFFF8000, which comes back as the int32 value
	// -32768 because the alpha bit is the sign bit.
	uint32_t uiColour = (static_cast<uint32_t>(rgColour[3]) << 24) | (static_cast<uint32_t>(rgColour[0]) << 16) |
		(static_cast<uint32_t>(rgColour[1]) << 8) | rgColour[2];
	pState->ReturnNumber(static_cast<int32_t>(uiColour));
	return true;
}

bool FunctionCollectAllGarbage(CNativeState* pState, int32_t, void*)
{
	// Collects on every script engine at once, through the owning CScripting.
	pState->GetScripting()->CollectGarbage();
	return true;
}

bool FunctionInPoly(CNativeState* pState, int32_t iArgumentCount, void*)
{
	CVector2D point;
	if (!pState->CheckVector2D(0, &point))
		return false;
	// Every argument after the point is a corner, so n may be 0. In that case the result is false.
	int32_t n = iArgumentCount - 1;
	if (n > MAX_POLYGON_POINTS)
		return pState->Error("Too many points");
	// A fixed array on the stack, which is why the count is capped before any corner is read.
	CVector2D rgPoints[MAX_POLYGON_POINTS];
	for (int32_t i = 0; i < n; ++i)
		if (!pState->CheckVector2D(i + 1, &rgPoints[i]))
			return false;
	// Counts the edges crossed by a ray from the point towards larger y; an odd count means the
	// point is inside.
	int32_t iCrossings = 0;
	for (int32_t i = 0; i < n; ++i)
	{
		const CVector2D& a = rgPoints[i];
		const CVector2D& b = rgPoints[(i + 1) % n];
		// The x range is open on the left and closed on the right, so a corner shared by two edges
		// is counted once. Exactly vertical edges never pass this test.
		if (!(std::fmin(a.x, b.x) < point.x && point.x <= std::fmax(a.x, b.x)))
			continue;
		if (!(point.y < a.y || point.y <= b.y))
			continue;
		// h is the edge's slope. An edge that is almost vertical gets a huge slope instead of a
		// division by a tiny width. The test below asks whether the point lies on or below the
		// edge's line at point.x.
		float h = std::fabs(b.x - a.x) < 0.000001f ? 4294967296.0f : (b.y - a.y) / (b.x - a.x);
		if (point.y <= a.y - a.x * h + h * point.x)
			++iCrossings;
	}
	// For the square (0,0), (2,0), (2,2), (0,2) and the point (1,1), only the top edge is crossed
	// (line y = 2, and 1 <= 2), so one crossing means inside.
	pState->ReturnBoolean(n > 0 && (iCrossings % 2) == 1);
	return true;
}

bool FunctionPlatformName(CNativeState* pState, int32_t, void*)
{
	// A fixed name, whatever the build.
	pState->ReturnString("Linux");
	return true;
}

bool FunctionPlatformTicks(CNativeState* pState, int32_t, void*)
{
	// Truncated to 32 bits for the script.
	pState->ReturnNumber(static_cast<int32_t>(OS::GetTicks()));
	return true;
}

bool FunctionPlatformModState(CNativeState* pState, int32_t, void*)
{
	// A server has no keyboard, so the modifier state is always 0.
	pState->ReturnNumber(static_cast<int32_t>(0));
	return true;
}

bool FunctionJsonEncode(CNativeState* pState, int32_t, void*)
{
	std::string strText, strError;
	// Encode reports why it failed in strError, and the text of that reason is raised as the
	// script error.
	if (!Json::Encode(pState->GetArgument(0), strText, strError))
		return pState->Error("json.encode: %s", strError.c_str());
	pState->ReturnString(strText.data(), strText.size());
	return true;
}

bool FunctionJsonDecode(CNativeState* pState, int32_t, void*)
{
	size_t length = 0;
	// The length from CheckString lets the JSON text contain NUL bytes.
	const char* szText = pState->CheckString(0, &length);
	if (!szText)
		return false;
	std::string strError;
	CArgument* pValue = Json::Decode(szText, length, strError);
	if (!pValue)
		return pState->Error("json.decode: %s", strError.c_str());
	// The decoded value is handed to the state, which then owns it.
	pState->ReturnAndOwn(pValue);
	return true;
}

// ---- Stream -----------------------------------------------------------------------------------

// The object first, then (for reads and writes) whether it is still open.
bool GetStream(CNativeState* pState, CScriptStream** ppObject)
{
	// Succeeds only when this is an instance of the scripting's Stream class, and fills *ppObject
	// in that case.
	return pState->GetThis(pState->GetScripting()->GetStreamClass(), ppObject);
}

bool FunctionStreamClose(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream already closed");
	// The cached line reader is dropped along with the stream, so a later readLine cannot go on
	// reading the old one.
	pObject->m_pLineReader.Reset();
	pObject->m_Value.SetNull();
	return true;
}

bool FunctionStreamLength(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream already closed");
	// Reported as a signed 64-bit number, as the length property's type declares.
	pState->ReturnNumber(static_cast<int64_t>(pObject->m_Value->GetLength()));
	return true;
}

bool FunctionStreamPosition(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream already closed");
	pState->ReturnNumber(static_cast<int64_t>(pObject->m_Value->Tell()));
	return true;
}

bool FunctionStreamReadBytes(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	uint64_t ullCount = 0;
	if (!GetStream(pState, &pObject) || !pState->CheckNumber(0, &ullCount))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	// The count is the script's: never allocate past what the stream still holds.
	if (ullCount > pObject->m_Value->GetRemaining())
		return pState->Error("unable to read");
	// The count is already bounded by GetRemaining, so the vector is never larger than the
	// stream's remaining bytes.
	std::vector<uint8_t> data(static_cast<size_t>(ullCount));
	// A count of 0 returns an empty byte string without calling Read.
	if (ullCount && pObject->m_Value->Read(data.data(), data.size()) != data.size())
		return pState->Error("unable to read");
	pState->ReturnBytes(data.data(), data.size());
	return true;
}

bool FunctionStreamReadString(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	// Reads a 7-bit length prefix and then that many bytes, the format writeString produces.
	CBinaryReader reader(pObject->m_Value);
	std::string strText;
	// Both checks are made so that an earlier sticky failure in the reader is also reported.
	if (!reader.ReadString(strText) || reader.HasFailed())
		return pState->Error("unable to read string");
	pState->ReturnString(strText.data(), strText.size());
	return true;
}

bool FunctionStreamReadLine(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	// Made on first use and kept on the object, so every readLine call on this stream goes through
	// the same reader.
	if (!pObject->m_pLineReader)
		pObject->m_pLineReader.Reset(new CTextReader(pObject->m_Value));
	char szLine[LINE_BUFFER];
	size_t length = 0;
	// When no line is read, the script gets null rather than an error.
	if (pObject->m_pLineReader->ReadLine(szLine, sizeof(szLine), &length))
		pState->ReturnString(szLine, length);
	else
		pState->ReturnNull();
	return true;
}

bool FunctionStreamWriteBytes(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	CArgument* pArgument = pState->GetArgument(0);
	// Either text or a byte string is accepted; anything else is a type error on argument 0.
	if (!pArgument || (!pArgument->IsString() && !pArgument->IsBytes()))
		return pState->TypeError("bytes", 0);
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	size_t length = 0;
	// The pointer and length come from whichever form the argument has.
	const void* pData = pArgument->IsString() ? static_cast<const void*>(pArgument->ToString(&length)) : pArgument->ToBytes(&length);
	// Nothing to write is a write of nothing, not an error.
	if (length && pObject->m_Value->Write(pData, length) != length)
		return pState->Error("unable to write bytes");
	return true;
}

bool FunctionStreamWriteString(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	size_t length = 0;
	const char* szText;
	if (!GetStream(pState, &pObject) || !(szText = pState->CheckString(0, &length)))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	// The writer adds the 7-bit length prefix before the text.
	CBinaryWriter writer(pObject->m_Value);
	if (!writer.WriteString(szText, length))
		return pState->Error("unable to write string");
	return true;
}

template<class T>
void ReturnRead(CNativeState* pState, T value)
{
	// Floating-point values and 8-byte integers go to ReturnNumber as they are; narrower integers
	// are widened to int32 first, so a uint8 of 200 returns 200.
	if (std::is_floating_point<T>::value || sizeof(T) == 8)
		pState->ReturnNumber(value);
	else
		pState->ReturnNumber(static_cast<int32_t>(value));
}

template<class T>
bool FunctionStreamRead(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	if (!GetStream(pState, &pObject))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	// Zero-initialised, although only a full read is ever returned.
	T value = T();
	// Copies exactly sizeof(T) bytes from the stream into the value. A short read is an error,
	// never a partial value.
	if (pObject->m_Value->Read(&value, sizeof(value)) != sizeof(value))
		return pState->Error("unable to read");
	// 64-bit reads give 64-bit integers, signed either way.
	if (std::is_integral<T>::value && sizeof(T) == 8)
		pState->ReturnNumber(static_cast<int64_t>(value));
	else
		ReturnRead(pState, value);
	return true;
}

template<class T>
bool FunctionStreamWrite(CNativeState* pState, int32_t, void*)
{
	CScriptStream* pObject;
	T value = T();
	// CheckNumber is picked by T, so each width reads the argument into its own type.
	if (!GetStream(pState, &pObject) || !pState->CheckNumber(0, &value))
		return false;
	if (pObject->m_Value.IsNull())
		return pState->Error("stream closed");
	// The value's bytes go to the stream as they are stored in memory, and anything less than all
	// of them is an error.
	if (pObject->m_Value->Write(&value, sizeof(value)) != sizeof(value))
		return pState->Error("unable to write");
	return true;
}

// ---- TextReader -------------------------------------------------------------------------------

bool FunctionTextReaderConstruct(CNativeState* pState, int32_t, void*)
{
	// Argument 0 must be a Stream, and the reader is built over it.
	Stream* pStream = pState->CheckStream(0);
	if (!pStream)
		return false;
	// Adopt takes the new object's first reference, and ReturnObject passes it to the script.
	Strong<CScriptTextReader> pReader = Adopt(new CScriptTextReader(pState->GetScripting()->GetTextReaderClass()));
	pReader->m_Value.Reset(new CTextReader(pStream));
	pState->ReturnObject(pReader);
	return true;
}

bool GetReader(CNativeState* pState, CScriptTextReader** ppReader)
{
	return pState->GetThis(pState->GetScripting()->GetTextReaderClass(), ppReader);
}

bool FunctionTextReaderClose(CNativeState* pState, int32_t, void*)
{
	CScriptTextReader* pReader;
	if (!GetReader(pState, &pReader))
		return false;
	// After this, loadText, readLine and readCharacter all raise "TextReader is closed".
	pReader->m_Value.Reset();
	return true;
}

bool FunctionTextReaderLoadText(CNativeState* pState, int32_t, void*)
{
	CScriptTextReader* pReader;
	if (!GetReader(pState, &pReader))
		return false;
	if (!pReader->m_Value)
		return pState->Error("TextReader is closed");
	// A null result from LoadText becomes null in the script.
	const std::string* pText = pReader->m_Value->LoadText();
	if (pText)
		pState->ReturnString(pText->data(), pText->size());
	else
		pState->ReturnNull();
	return true;
}

bool FunctionTextReaderReadLine(CNativeState* pState, int32_t, void*)
{
	CScriptTextReader* pReader;
	if (!GetReader(pState, &pReader))
		return false;
	if (!pReader->m_Value)
		return pState->Error("TextReader is closed");
	char szLine[LINE_BUFFER];
	size_t length = 0;
	if (pReader->m_Value->ReadLine(szLine, sizeof(szLine), &length))
		pState->ReturnString(szLine, length);
	else
		pState->ReturnNull();
	return true;
}

bool FunctionTextReaderReadCharacter(CNativeState* pState, int32_t, void*)
{
	CScriptTextReader* pReader;
	if (!GetReader(pState, &pReader))
		return false;
	if (!pReader->m_Value)
		return pState->Error("TextReader is closed");
	uint32_t uiCharacter = 0;
	// The character is given to the script as its code number.
	if (pReader->m_Value->ReadCharacter(&uiCharacter))
		pState->ReturnNumber(static_cast<int32_t>(uiCharacter));
	else
		pState->ReturnNull();
	return true;
}

// ---- Matrix4x4 --------------------------------------------------------------------------------

CMatrix4x4 Multiply(const CMatrix4x4& a, const CMatrix4x4& b)
{
	// Row-major product: r[row][column] is the sum over k of a[row][k] * b[k][column].
	CMatrix4x4 r;
	for (int row = 0; row < 4; ++row)
	{
		for (int column = 0; column < 4; ++column)
		{
			float f = 0.0f;
			for (int k = 0; k < 4; ++k)
				f += a.m[row * 4 + k] * b.m[k * 4 + column];
			r.m[row * 4 + column] = f;
		}
	}
	return r;
}

CMatrix4x4 Identity()
{
	// The default-constructed matrix is what counts as identity everywhere here.
	return CMatrix4x4();
}

CMatrix4x4 RotationX(float a)
{
	// Starts from the default matrix and sets only the Y/Z block; the other entries keep their
	// default values.
	CMatrix4x4 r;
	float s = std::sin(a), c = std::cos(a);
	r.m[5] = c;
	r.m[6] = s;
	r.m[9] = -s;
	r.m[10] = c;
	return r;
}

CMatrix4x4 RotationY(float a)
{
	CMatrix4x4 r;
	float s = std::sin(a), c = std::cos(a);
	r.m[0] = c;
	r.m[2] = -s;
	r.m[8] = s;
	r.m[10] = c;
	return r;
}

CMatrix4x4 RotationZ(float a)
{
	CMatrix4x4 r;
	float s = std::sin(a), c = std::cos(a);
	r.m[0] = c;
	r.m[1] = s;
	r.m[4] = -s;
	r.m[5] = c;
	return r;
}

bool GetMatrix(CNativeState* pState, CScriptMatrix4x4** ppMatrix)
{
	return pState->GetThis(pState->GetScripting()->GetMatrix4x4Class(), ppMatrix);
}

bool FunctionMatrixConstruct(CNativeState* pState, int32_t, void*)
{
	// A new matrix starts as identity.
	Strong<CScriptMatrix4x4> pMatrix = Adopt(new CScriptMatrix4x4(pState->GetScripting()->GetMatrix4x4Class(), Identity()));
	pState->ReturnObject(pMatrix);
	return true;
}

template<int ROW, int COLUMN>
bool FunctionMatrix4x4GetIndex(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	if (!GetMatrix(pState, &pMatrix))
		return false;
	// The property's row and column are fixed at compile time. m11 reads m[0] and m44 reads m[15].
	pState->ReturnNumber(pMatrix->m_Value.m[ROW * 4 + COLUMN]);
	return true;
}

template<int ROW, int COLUMN>
bool FunctionMatrix4x4SetIndex(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	float f = 0.0f;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckNumber(0, &f))
		return false;
	pMatrix->m_Value.m[ROW * 4 + COLUMN] = f;
	return true;
}

bool FunctionMatrixSetIdentity(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	if (!GetMatrix(pState, &pMatrix))
		return false;
	pMatrix->m_Value = Identity();
	return true;
}

bool FunctionMatrixSetTranslate(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	CVector3D v;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckVector3D(0, &v))
		return false;
	// The translation goes in the fourth row, m[12] to m[14], which is where transformCoordinate
	// reads it.
	pMatrix->m_Value = Identity();
	pMatrix->m_Value.m[12] = v.x;
	pMatrix->m_Value.m[13] = v.y;
	pMatrix->m_Value.m[14] = v.z;
	return true;
}

bool FunctionMatrixSetScale(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	CVector3D v;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckVector3D(0, &v))
		return false;
	CMatrix4x4 m;
	// Zeroed in full first, so only the diagonal is non-zero; m[15] is 1 so points keep w = 1.
	std::memset(m.m, 0, sizeof(m.m));
	m.m[0] = v.x;
	m.m[5] = v.y;
	m.m[10] = v.z;
	m.m[15] = 1.0f;
	pMatrix->m_Value = m;
	return true;
}

template<CMatrix4x4 (*ROTATION)(float)>
bool FunctionMatrixSetRotate(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	float a = 0.0f;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckNumber(0, &a))
		return false;
	// The whole matrix is replaced, so any earlier rotation or translation is lost.
	pMatrix->m_Value = ROTATION(a);
	return true;
}

bool FunctionMatrixSetRotateXYZ(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	CVector3D v;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckVector3D(0, &v))
		return false;
	// Rotation about X, then about Y, then about Z, for a point multiplied as a row vector.
	pMatrix->m_Value = Multiply(Multiply(RotationX(v.x), RotationY(v.y)), RotationZ(v.z));
	return true;
}

// Multiplies the matrix by each matrix argument from the first index on, in order.
bool MultiplyArguments(CNativeState* pState, int32_t iFirst, int32_t iArgumentCount, CMatrix4x4& matrix)
{
	// Each argument is multiplied on the right: matrix = matrix * argument, in argument order.
	for (int32_t i = iFirst; i < iArgumentCount; ++i)
	{
		CMatrix4x4 other;
		if (!pState->CheckMatrix4x4(i, &other))
			return false;
		matrix = Multiply(matrix, other);
	}
	return true;
}

bool FunctionMatrixSetMultiply(CNativeState* pState, int32_t iArgumentCount, void*)
{
	CScriptMatrix4x4* pMatrix;
	CMatrix4x4 result;
	// The first argument starts the result, and the rest are multiplied into it; this matrix
	// changes only when every argument is a valid matrix.
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckMatrix4x4(0, &result) || !MultiplyArguments(pState, 1, iArgumentCount, result))
		return false;
	pMatrix->m_Value = result;
	return true;
}

bool FunctionMatrixMultiply(CNativeState* pState, int32_t iArgumentCount, void*)
{
	CScriptMatrix4x4* pMatrix;
	if (!GetMatrix(pState, &pMatrix))
		return false;
	// Starts from this matrix, and the product replaces its value. A bad argument leaves it
	// unchanged.
	CMatrix4x4 result = pMatrix->m_Value;
	if (!MultiplyArguments(pState, 0, iArgumentCount, result))
		return false;
	pMatrix->m_Value = result;
	return true;
}

// The cofactor of element (row, column): the signed determinant of the 3x3 minor.
float Cofactor(const CMatrix4x4& m, int row, int column)
{
	// The nine entries left after removing the given row and column, in row order.
	float minor[9];
	int n = 0;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			if (r != row && c != column)
				minor[n++] = m.m[r * 4 + c];
	// Expands the 3x3 minor along its first row.
	float det = minor[0] * (minor[4] * minor[8] - minor[5] * minor[7]) - minor[1] * (minor[3] * minor[8] - minor[5] * minor[6]) +
		minor[2] * (minor[3] * minor[7] - minor[4] * minor[6]);
	// The checkerboard sign: negative where row plus column is odd.
	return ((row + column) % 2) ? -det : det;
}

bool FunctionMatrixSetInverse(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	CMatrix4x4 source;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckMatrix4x4(0, &source))
		return false;
	// The adjugate is the transposed cofactor matrix.
	CMatrix4x4 adjugate;
	// Transposed as it is stored: the cofactor for (r, c) goes to (c, r).
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			adjugate.m[c * 4 + r] = Cofactor(source, r, c);
	// The determinant is expanded along the source's first row; its cofactors C0j sit at
	// adjugate[j * 4].
	float fDeterminant = source.m[0] * adjugate.m[0] + source.m[1] * adjugate.m[4] + source.m[2] * adjugate.m[8] + source.m[3] * adjugate.m[12];
	// The adjugate is stored first, so a singular matrix leaves this matrix holding the adjugate
	// while the script gets null.
	pMatrix->m_Value = adjugate;
	if (fDeterminant == 0.0f)
	{
		pState->ReturnNull();
		return true;
	}
	// Scaling by the reciprocal gives the inverse, and the reciprocal is also the return value. A
	// scale of (2, 2, 2) has determinant 8 and returns 0.125.
	float fReciprocal = 1.0f / fDeterminant;
	for (float& f : pMatrix->m_Value.m)
		f *= fReciprocal;
	pState->ReturnNumber(fReciprocal);
	return true;
}

bool FunctionMatrixTransformCoordinate(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	CVector3D v;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckVector3D(0, &v))
		return false;
	const float* m = pMatrix->m_Value.m;
	// The point is a row vector with w = 1, multiplied by the upper 4x3 part; there is no divide
	// by w.
	pState->ReturnVector3D(CVector3D(v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
		v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]));
	return true;
}

bool FunctionMatrixGetElement(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	uint32_t uiIndex = 0;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckNumber(0, &uiIndex))
		return false;
	// Indexes run row-major, 0 to 15, matching m11 to m44.
	if (uiIndex > 15)
		return pState->Error("invalid index");
	pState->ReturnNumber(pMatrix->m_Value.m[uiIndex]);
	return true;
}

bool FunctionMatrixSetElement(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	uint32_t uiIndex = 0;
	float f = 0.0f;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckNumber(0, &uiIndex))
		return false;
	if (uiIndex > 15)
		return pState->Error("invalid index");
	// The value is checked only after the index has been accepted.
	if (!pState->CheckNumber(1, &f))
		return false;
	pMatrix->m_Value.m[uiIndex] = f;
	return true;
}

bool FunctionMatrixGetVector3(CNativeState* pState, int32_t, void*)
{
	CScriptMatrix4x4* pMatrix;
	uint32_t uiRow = 0;
	if (!GetMatrix(pState, &pMatrix) || !pState->CheckNumber(0, &uiRow))
		return false;
	if (uiRow > 3)
		return pState->Error("invalid index");
	// The first three numbers of the row; row 3 gives the translation.
	const float* m = &pMatrix->m_Value.m[uiRow * 4];
	pState->ReturnVector3D(CVector3D(m[0], m[1], m[2]));
	return true;
}

// ---- Vec2 and Vec3 ----------------------------------------------------------------------------

// Vectors as arrays of N floats, so the 2-D and 3-D members share one body.
template<int N>
struct tVector
{
	// Components only, so 2-D and 3-D math can be written once.
	float v[N];
};

template<int N>
tVector<N> Load(const float* p)
{
	tVector<N> r;
	// Reads N floats in a row from the given address, so the object's y (and z) must follow x
	// directly in memory.
	std::memcpy(r.v, p, sizeof(r.v));
	return r;
}

template<int N>
float Dot(const tVector<N>& a, const tVector<N>& b)
{
	float f = 0.0f;
	for (int i = 0; i < N; ++i)
		f += a.v[i] * b.v[i];
	return f;
}

template<int N>
float Length(const tVector<N>& a)
{
	return std::sqrt(Dot(a, a));
}

template<int N>
tVector<N> Blend(const tVector<N>& a, const tVector<N>& b, float f)
{
	tVector<N> r;
	// a + (b - a) * f: 0 gives a and 1 gives b, and from 0 to 10 with f = 0.25 gives 2.5.
	for (int i = 0; i < N; ++i)
		r.v[i] = a.v[i] + (b.v[i] - a.v[i]) * f;
	return r;
}

template<int N>
tVector<N> SphericalBlend(const tVector<N>& a, const tVector<N>& b, float f)
{
	float d = Dot(a, b);
	float theta = f * std::acos(d);
	tVector<N> r;
	for (int i = 0; i < N; ++i)
		r.v[i] = (b.v[i] - a.v[i]) * d;
	float fLength = Length(r);
	if (fLength > 0.0f)
		for (float& c : r.v)
			c /= fLength;
	tVector<N> out;
	for (int i = 0; i < N; ++i)
		out.v[i] = a.v[i] * std::cos(theta) + r.v[i] * std::sin(theta);
	return out;
}

// Where a script object's components live: Vec2 holds x, y; Vec3 holds x, y, z.
template<int N>
struct tVectorTraits;

template<>
struct tVectorTraits<2>
{
	typedef CScriptVector2D tObject;
	// The script class that GetThis checks this against.
	static ReflectedClass* Class(CScripting* p) { return p->GetVector2DClass(); }
	static float* Components(tObject* p) { return &p->m_Value.x; }
	// Reads a vector argument of the matching dimension into the component form.
	static bool Check(CNativeState* pState, int32_t i, tVector<2>* pOut)
	{
		CVector2D v;
		if (!pState->CheckVector2D(i, &v))
			return false;
		*pOut = {{v.x, v.y}};
		return true;
	}
	static void Return(CNativeState* pState, const tVector<2>& v) { pState->ReturnVector2D(CVector2D(v.v[0], v.v[1])); }
};

template<>
struct tVectorTraits<3>
{
	typedef CScriptVector3D tObject;
	static ReflectedClass* Class(CScripting* p) { return p->GetVector3DClass(); }
	static float* Components(tObject* p) { return &p->m_Value.x; }
	static bool Check(CNativeState* pState, int32_t i, tVector<3>* pOut)
	{
		CVector3D v;
		if (!pState->CheckVector3D(i, &v))
			return false;
		*pOut = {{v.x, v.y, v.z}};
		return true;
	}
	static void Return(CNativeState* pState, const tVector<3>& v) { pState->ReturnVector3D(CVector3D(v.v[0], v.v[1], v.v[2])); }
};

template<int N>
bool GetVector(CNativeState* pState, typename tVectorTraits<N>::tObject** ppObject, tVector<N>* pValue)
{
	// Checks that this is an instance of the vector class, then copies its components. pValue is a
	// snapshot, so setters write through Components instead.
	if (!pState->GetThis(tVectorTraits<N>::Class(pState->GetScripting()), ppObject))
		return false;
	*pValue = Load<N>(tVectorTraits<N>::Components(*ppObject));
	return true;
}

template<int N>
bool FunctionVectorConstruct(CNativeState* pState, int32_t iArgumentCount, void*)
{
	typedef typename tVectorTraits<N>::tObject tObject;
	// Every component starts at 0 before its argument is checked, so missing arguments stay 0 and
	// a bad one fails the constructor.
	Strong<tObject> pObject = Adopt(new tObject(tVectorTraits<N>::Class(pState->GetScripting())));
	float* pComponents = tVectorTraits<N>::Components(pObject);
	for (int32_t i = 0; i < N; ++i)
	{
		pComponents[i] = 0.0f;
		if (i < iArgumentCount && !pState->CheckNumber(i, &pComponents[i]))
			return false;
	}
	pState->ReturnObject(pObject);
	return true;
}

template<int N>
bool FunctionVectorToString(CNativeState* pState, int32_t, void*)
{
	typename tVectorTraits<N>::tObject* pObject;
	tVector<N> v;
	if (!GetVector<N>(pState, &pObject, &v))
		return false;
	char szText[128];
	// Three decimals per part; for Vec3 the Z printed is v[N - 1].
	int iLength = N == 2 ? snprintf(szText, sizeof(szText), "X: %.3f Y: %.3f", static_cast<double>(v.v[0]), static_cast<double>(v.v[1]))
						 : snprintf(szText, sizeof(szText), "X: %.3f Y: %.3f Z: %.3f", static_cast<double>(v.v[0]),
							   static_cast<double>(v.v[1]), static_cast<double>(v.v[N - 1]));
	// A negative result or text longer than 127 characters would be an error or truncated output,
	// so both are refused.
	if (iLength < 0 || iLength > 127)
		return pState->Error("Unable to generate the string");
	pState->ReturnString(szText, static_cast<size_t>(iLength));
	return true;
}

template<int N>
bool FunctionVectorClone(CNativeState* pState, int32_t, void*)
{
	typedef typename tVectorTraits<N>::tObject tObject;
	tObject* pObject;
	tVector<N> v;
	if (!GetVector<N>(pState, &pObject, &v))
		return false;
	// The clone copies the object's stored value, not the snapshot in v.
	Strong<tObject> pClone = Adopt(new tObject(tVectorTraits<N>::Class(pState->GetScripting()), pObject->m_Value));
	pState->ReturnObject(pClone);
	return true;
}

template<int N, int COMPONENT>
bool FunctionVectorGet(CNativeState* pState, int32_t, void*)
{
	typename tVectorTraits<N>::tObject* pObject;
	tVector<N> v;
	if (!GetVector<N>(pState, &pObject, &v))
		return false;
	pState->ReturnNumber(v.v[COMPONENT]);
	return true;
}

template<int N, int COMPONENT>
bool FunctionVectorSet(CNativeState* pState, int32_t, void*)
{
	typename tVectorTraits<N>::tObject* pObject;
	tVector<N> v;
	float f = 0.0f;
	if (!GetVector<N>(pState, &pObject, &v) || !pState->CheckNumber(0, &f))
		return false;
	// Written through to the object, because v is only a copy.
	tVectorTraits<N>::Components(pObject)[COMPONENT] = f;
	return true;
}

template<int N>
bool FunctionVectorAddPolar(CNativeState* pState, int32_t, void*)
{
	typename tVectorTraits<N>::tObject* pObject;
	tVector<N> v;
	float d = 0.0f, a = 0.0f;
	if (!GetVector<N>(pState, &pObject, &v) || !pState->CheckNumber(0, &d) || !pState->CheckNumber(1, &a))
		return false;
	// Only x and y move, even for Vec3, where z is kept. A new vector is returned and the object
	// itself is unchanged; (0, 0) moved 2 at angle 0 gives (2, 0).
	v.v[0] += std::cos(a) * d;
	v.v[1] += std::sin(a) * d;
	tVectorTraits<N>::Return(pState, v);
	return true;
}

template<int N, bool CLAMP, bool SPHERICAL>
bool FunctionVectorBlend(CNativeState* pState, int32_t, void*)
{
	typename tVectorTraits<N>::tObject* pObject;
	tVector<N> a, b;
	float f = 0.0f;
	if (!GetVector<N>(pState, &pObject, &a) || !tVectorTraits<N>::Check(pState, 0, &b) || !pState->CheckNumber(1, &f))
		return false;
	// The fraction is clamped to -1 to 1 for the interpolating forms only.
	if (CLAMP)
		f = std::fmax(-1.0f, std::fmin(1.0f, f));
	tVectorTraits<N>::Return(pState, SPHERICAL ? SphericalBlend(a, b, f) : Blend(a, b, f));
	return true;
}

template<int N>
bool FunctionVectorCartesianToPolar(CNativeState* pState, int32_t, void*)
{
	typename tVectorTraits<N>::tObject* pObject;
	tVector<N> v;
	if (!GetVector<N>(pState, &pObject, &v))
		return false;
	// Copied so that a Vec3 keeps its z. x becomes the radius in the x-y plane and y the angle, so
	// (3, 4) gives (5, atan2(4, 3)).
	tVector<N> r = v;
	r.v[0] = std::sqrt(v.v[0] * v.v[0] + v.v[1] * v.v[1]);
	r.v[1] = std::atan2(v.v[1], v.v[0]);
	tVectorTraits<N>::Return(pState, r);
	return true;
}

bool FunctionVec3Length(CNativeState* pState, int32_t, void*)
{
	CScriptVector3D* pObject;
	tVector<3> v;
	if (!GetVector<3>(pState, &pObject, &v))
		return false;
	// The square root of the squared length below.
	pState->ReturnNumber(Length(v));
	return true;
}

bool FunctionVec3SquaredLength(CNativeState* pState, int32_t, void*)
{
	CScriptVector3D* pObject;
	tVector<3> v;
	if (!GetVector<3>(pState, &pObject, &v))
		return false;
	pState->ReturnNumber(Dot(v, v));
	return true;
}

// The Vec3 methods that take one other vector and give a number or a vector.
enum eVec3Binary
{
	VEC3_DISTANCE,
	VEC3_SQUARED_DISTANCE,
	VEC3_DOT,
	VEC3_ABS_DOT,
	VEC3_CROSS,
	VEC3_MID_POINT,
};

template<eVec3Binary OPERATION>
bool FunctionVec3Binary(CNativeState* pState, int32_t, void*)
{
	CScriptVector3D* pObject;
	tVector<3> a, b;
	if (!GetVector<3>(pState, &pObject, &a) || !tVectorTraits<3>::Check(pState, 0, &b))
		return false;
	// a - b, used by the two distance operations only.
	tVector<3> d = {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
	switch (OPERATION)
	{
	case VEC3_DISTANCE: pState->ReturnNumber(Length(d)); break;
	case VEC3_SQUARED_DISTANCE: pState->ReturnNumber(Dot(d, d)); break;
	case VEC3_DOT: pState->ReturnNumber(Dot(a, b)); break;
	case VEC3_ABS_DOT:
		// Each pair of components is multiplied before the absolute value is taken.
		pState->ReturnNumber(std::fabs(a.v[0] * b.v[0]) + std::fabs(a.v[1] * b.v[1]) + std::fabs(a.v[2] * b.v[2]));
		break;
	case VEC3_CROSS:
		// The right-handed cross product a × b.
		tVectorTraits<3>::Return(pState, tVector<3>{{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
												 a.v[0] * b.v[1] - a.v[1] * b.v[0]}});
		break;
	case VEC3_MID_POINT:
		tVectorTraits<3>::Return(pState, tVector<3>{{(a.v[0] + b.v[0]) * 0.5f, (a.v[1] + b.v[1]) * 0.5f, (a.v[2] + b.v[2]) * 0.5f}});
		break;
	}
	return true;
}

bool FunctionVec3Normalise(CNativeState* pState, int32_t, void*)
{
	CScriptVector3D* pObject;
	tVector<3> v;
	if (!GetVector<3>(pState, &pObject, &v))
		return false;
	// Scales the object in place and returns its length from before scaling. A zero vector is left
	// as it is and returns 0.
	float fLength = Length(v);
	if (fLength > 0.0f)
	{
		pObject->m_Value.x /= fLength;
		pObject->m_Value.y /= fLength;
		pObject->m_Value.z /= fLength;
	}
	pState->ReturnNumber(fLength);
	return true;
}

bool FunctionVec3AddSpherical(CNativeState* pState, int32_t, void*)
{
	CScriptVector3D* pObject;
	tVector<3> v;
	float r = 0.0f, theta = 0.0f, phi = 0.0f;
	if (!GetVector<3>(pState, &pObject, &v) || !pState->CheckNumber(0, &r) || !pState->CheckNumber(1, &theta) || !pState->CheckNumber(2, &phi))
		return false;
	// theta is measured from the z axis and phi in the x-y plane. A moved copy is returned and the
	// object is unchanged.
	tVectorTraits<3>::Return(pState, tVector<3>{{v.v[0] + r * std::sin(theta) * std::cos(phi), v.v[1] + r * std::sin(theta) * std::sin(phi),
										 v.v[2] + r * std::cos(theta)}});
	return true;
}

bool FunctionVec3CartesianToSpherical(CNativeState* pState, int32_t, void*)
{
	CScriptVector3D* pObject;
	tVector<3> v;
	if (!GetVector<3>(pState, &pObject, &v))
		return false;
	float r = Length(v);
	// Returned in the order radius, polar angle, azimuth, the same order addSpherical takes.
	tVectorTraits<3>::Return(pState, tVector<3>{{r, std::acos(v.v[2] / r), std::atan2(v.v[1], v.v[0])}});
	return true;
}

template<int N>
void RegisterVectorClass(ReflectedClass* pClass)
{
	const char* szType = N == 2 ? "Vec2" : "Vec3";
	// Every vector function's signature starts with t, the this argument the functions read
	// through GetThis.
	pClass->RegisterConstructor("t", FunctionVectorConstruct<N>)
		->Doc(N == 2 ? "x?: float, y?: float" : "x?: float, y?: float, z?: float", "A vector; missing parts are 0", N == 2 ? "new Vec2(1, 2)" : "new Vec3(1, 2, 3)");
	pClass->RegisterToString(FunctionVectorToString<N>);
	pClass->RegisterClone(FunctionVectorClone<N>);
	pClass->AddProperty(nullptr, "x", ARGUMENT_FLOAT, FunctionVectorGet<N, 0>, FunctionVectorSet<N, 0>)->Doc("The X part");
	pClass->AddProperty(nullptr, "y", ARGUMENT_FLOAT, FunctionVectorGet<N, 1>, FunctionVectorSet<N, 1>)->Doc("The Y part");
	// Only Vec3 gets a z property, which reads and writes component 2.
	if (N == 3)
		pClass->AddProperty(nullptr, "z", ARGUMENT_FLOAT, FunctionVectorGet<N, N - 1>, FunctionVectorSet<N, N - 1>)->Doc("The Z part");
	// The middle letter asks for a Vec2 (z) or a Vec3 (v) to match what tVectorTraits::Check
	// reads, followed by the float fraction.
	const char* szVector = N == 2 ? "tzf" : "tvf";
	pClass->RegisterFunction("addPolar", "tff", FunctionVectorAddPolar<N>)->Doc("distance, angle", szType, "This vector moved by a distance at an angle (radians)");
	pClass->RegisterFunction("interpolate", szVector, FunctionVectorBlend<N, true, false>)->Doc("other, fraction", szType, "The point a fraction of the way to the other, in a straight line");
	pClass->RegisterFunction("extrapolate", szVector, FunctionVectorBlend<N, false, false>)->Doc("other, fraction", szType, "The point beyond this one, away from the other, by a fraction");
	pClass->RegisterFunction("sphericalInterpolate", szVector, FunctionVectorBlend<N, true, true>)->Doc("other, fraction", szType, "The point a fraction of the way to the other, along a sphere");
	pClass->RegisterFunction("sphericalExtrapolate", szVector, FunctionVectorBlend<N, false, true>)->Doc("other, fraction", szType, "The point beyond this one along a sphere, by a fraction");
	pClass->RegisterFunction("cartesianToPolar", "t", FunctionVectorCartesianToPolar<N>)->Doc("", szType, "Distance and angle of this vector");
}

template<int ROW>
void RegisterMatrixRow(ReflectedClass* pClass)
{
	// The names are m11 to m44, row then column, counted from 1; ROW 2 gives m31 to m34.
	char szName[4] = {'m', static_cast<char>('1' + ROW), '1', '\0'};
	pClass->AddProperty(nullptr, szName, ARGUMENT_FLOAT, FunctionMatrix4x4GetIndex<ROW, 0>, FunctionMatrix4x4SetIndex<ROW, 0>)->Doc("One number of the matrix: row, then column");
	szName[2] = '2';
	pClass->AddProperty(nullptr, szName, ARGUMENT_FLOAT, FunctionMatrix4x4GetIndex<ROW, 1>, FunctionMatrix4x4SetIndex<ROW, 1>)->Doc("One number of the matrix: row, then column");
	szName[2] = '3';
	pClass->AddProperty(nullptr, szName, ARGUMENT_FLOAT, FunctionMatrix4x4GetIndex<ROW, 2>, FunctionMatrix4x4SetIndex<ROW, 2>)->Doc("One number of the matrix: row, then column");
	szName[2] = '4';
	pClass->AddProperty(nullptr, szName, ARGUMENT_FLOAT, FunctionMatrix4x4GetIndex<ROW, 3>, FunctionMatrix4x4SetIndex<ROW, 3>)->Doc("One number of the matrix: row, then column");
}

}

// Registers the global functions and the json namespace, then the Stream, TextReader, Matrix4x4,
// Vec2 and Vec3 classes. Each Doc call attaches the text shown for its entry.
void CScripting::RegisterFunctions()
{
	ReflectedNamespace* pGlobal = &m_Global;
	// Letters after | in a signature are optional, as alpha is here; FunctionToColour reads
	// argument 3 only when more than three arguments are passed.
	pGlobal->RegisterFunction("toColour", "iii|i", FunctionToColour)->Doc("red, green, blue, alpha", "int", "A colour number (ARGB) from its parts, each 0 to 255; alpha defaults to 255", "message(\"Hi\", toColour(255, 128, 0))");
	pGlobal->RegisterFunction("collectAllGarbage", "", FunctionCollectAllGarbage)->Doc("", "", "Runs every engine's garbage collector now");
	// The point comes first, then any number of Vec2 corners, and FunctionInPoly refuses more than
	// 128 of them.
	pGlobal->RegisterFunction("inPoly", "z*", FunctionInPoly)->Doc("point, ...polygon: Vec2", "bool", "Whether the point lies inside the polygon given by its corners");

	ReflectedNamespace* pJson = pGlobal->AddNamespace("json")->Doc("JSON text to values and back");
	pJson->RegisterFunction("encode", ".", FunctionJsonEncode)->Doc("value: any", "string", "The value as JSON text", "json.encode({ kills: 3 })");
	pJson->RegisterFunction("decode", "s", FunctionJsonDecode)->Doc("text", "any", "The value a JSON text describes");

	ReflectedClass* pStream = pGlobal->NewClass("Stream", nullptr)->Doc("A file or memory stream of bytes, from openFile or createFile");
	pStream->RegisterFunction("close", "t", FunctionStreamClose)->Doc("", "", "Closes the stream; later reads and writes fail");
	pStream->AddProperty(nullptr, "length", ARGUMENT_LONGINTEGER, FunctionStreamLength, nullptr)->Doc("The length in bytes");
	pStream->AddProperty(nullptr, "position", ARGUMENT_LONGINTEGER, FunctionStreamPosition, nullptr)->Doc("The current position in bytes");
	pStream->RegisterFunction("readBytes", "ti", FunctionStreamReadBytes)->Doc("count", "string", "Reads up to count bytes");
	pStream->RegisterFunction("readString", "t", FunctionStreamReadString)->Doc("", "string", "Reads a string written by writeString");
	pStream->RegisterFunction("readLine", "t", FunctionStreamReadLine, nullptr, true)->Doc("", "string", "Reads one line (use TextReader.readLine)");
	pStream->RegisterFunction("writeBytes", "ts", FunctionStreamWriteBytes)->Doc("bytes", "bool", "Writes the bytes of the string as they are");
	pStream->RegisterFunction("writeString", "ts", FunctionStreamWriteString)->Doc("text", "bool", "Writes the text with its length first");
	pStream->RegisterFunction("readInt8", "t", FunctionStreamRead<int8_t>)->Doc("", "int", "Reads a 8-bit number (little-endian)");
	pStream->RegisterFunction("readUInt8", "t", FunctionStreamRead<uint8_t>)->Doc("", "int", "Reads a unsigned 8-bit number (little-endian)");
	pStream->RegisterFunction("readInt16", "t", FunctionStreamRead<int16_t>)->Doc("", "int", "Reads a 16-bit number (little-endian)");
	pStream->RegisterFunction("readUInt16", "t", FunctionStreamRead<uint16_t>)->Doc("", "int", "Reads a unsigned 16-bit number (little-endian)");
	pStream->RegisterFunction("readInt32", "t", FunctionStreamRead<int32_t>)->Doc("", "int", "Reads a 32-bit number (little-endian)");
	pStream->RegisterFunction("readUInt32", "t", FunctionStreamRead<uint32_t>)->Doc("", "int", "Reads a unsigned 32-bit number (little-endian)");
	pStream->RegisterFunction("readInt64", "t", FunctionStreamRead<int64_t>)->Doc("", "int", "Reads a 64-bit number (little-endian)");
	pStream->RegisterFunction("readUInt64", "t", FunctionStreamRead<uint64_t>)->Doc("", "int", "Reads a unsigned 64-bit number (little-endian)");
	pStream->RegisterFunction("readFloat", "t", FunctionStreamRead<float>)->Doc("", "float", "Reads a 32-bit floating-point number (little-endian)");
	pStream->RegisterFunction("readDouble", "t", FunctionStreamRead<double>)->Doc("", "float", "Reads a 64-bit floating-point number (little-endian)");
	pStream->RegisterFunction("writeInt8", "ti", FunctionStreamWrite<int8_t>)->Doc("value", "bool", "Writes a 8-bit number (little-endian)");
	pStream->RegisterFunction("writeUInt8", "ti", FunctionStreamWrite<uint8_t>)->Doc("value", "bool", "Writes a unsigned 8-bit number (little-endian)");
	pStream->RegisterFunction("writeInt16", "ti", FunctionStreamWrite<int16_t>)->Doc("value", "bool", "Writes a 16-bit number (little-endian)");
	pStream->RegisterFunction("writeUInt16", "ti", FunctionStreamWrite<uint16_t>)->Doc("value", "bool", "Writes a unsigned 16-bit number (little-endian)");
	pStream->RegisterFunction("writeInt32", "ti", FunctionStreamWrite<int32_t>)->Doc("value", "bool", "Writes a 32-bit number (little-endian)");
	pStream->RegisterFunction("writeUInt32", "ti", FunctionStreamWrite<uint32_t>)->Doc("value", "bool", "Writes a unsigned 32-bit number (little-endian)");
	pStream->RegisterFunction("writeInt64", "ti", FunctionStreamWrite<int64_t>)->Doc("value", "bool", "Writes a 64-bit number (little-endian)");
	pStream->RegisterFunction("writeUInt64", "ti", FunctionStreamWrite<uint64_t>)->Doc("value", "bool", "Writes a unsigned 64-bit number (little-endian)");
	pStream->RegisterFunction("writeFloat", "tf", FunctionStreamWrite<float>)->Doc("value", "bool", "Writes a 32-bit floating-point number (little-endian)");
	pStream->RegisterFunction("writeDouble", "tf", FunctionStreamWrite<double>)->Doc("value", "bool", "Writes a 64-bit floating-point number (little-endian)");

	m_pTextReaderClass = pGlobal->NewClass("TextReader", nullptr)->Doc("Reads text from a Stream line by line");
	m_pTextReaderClass->RegisterConstructor("tx", FunctionTextReaderConstruct)->Doc("stream: Stream", "A reader of the stream's text");
	m_pTextReaderClass->RegisterFunction("close", "t", FunctionTextReaderClose)->Doc("", "", "Closes the reader");
	m_pTextReaderClass->RegisterFunction("loadText", "t", FunctionTextReaderLoadText)->Doc("", "string", "The rest of the text");
	m_pTextReaderClass->RegisterFunction("readLine", "t", FunctionTextReaderReadLine)->Doc("", "string?", "The next line, or null at the end");
	m_pTextReaderClass->RegisterFunction("readCharacter", "t", FunctionTextReaderReadCharacter)->Doc("", "string?", "The next character, or null at the end");

	ReflectedClass* pMatrix = pGlobal->NewClass("Matrix4x4", nullptr)->Doc("A 4x4 transformation matrix");
	pMatrix->RegisterConstructor("t", FunctionMatrixConstruct)->Doc("", "An identity matrix");
	RegisterMatrixRow<0>(pMatrix);
	RegisterMatrixRow<1>(pMatrix);
	RegisterMatrixRow<2>(pMatrix);
	RegisterMatrixRow<3>(pMatrix);
	pMatrix->RegisterFunction("setIdentity", "t", FunctionMatrixSetIdentity)->Doc("", "", "Makes this the identity matrix");
	pMatrix->RegisterFunction("setTranslate", "tv", FunctionMatrixSetTranslate)->Doc("translation", "", "Makes this a translation matrix");
	pMatrix->RegisterFunction("setScale", "tv", FunctionMatrixSetScale)->Doc("scale", "", "Makes this a scaling matrix");
	pMatrix->RegisterFunction("setRotateX", "tf", FunctionMatrixSetRotate<RotationX>)->Doc("angle", "", "Makes this a rotation about X (radians)");
	pMatrix->RegisterFunction("setRotateY", "tf", FunctionMatrixSetRotate<RotationY>)->Doc("angle", "", "Makes this a rotation about Y (radians)");
	pMatrix->RegisterFunction("setRotateZ", "tf", FunctionMatrixSetRotate<RotationZ>)->Doc("angle", "", "Makes this a rotation about Z (radians)");
	pMatrix->RegisterFunction("setRotate", "tv", FunctionMatrixSetRotateXYZ)->Doc("angles", "", "Makes this a rotation about X, Y and Z (radians)");
	// Takes at least two matrices after this, and any more are multiplied in, in order.
	pMatrix->RegisterFunction("setMultiply", "txx*", FunctionMatrixSetMultiply)->Doc("first: Matrix4x4, second: Matrix4x4, ...more: Matrix4x4", "", "Makes this the product of the matrices");
	pMatrix->RegisterFunction("multiply", "tx*", FunctionMatrixMultiply)->Doc("other: Matrix4x4, ...more: Matrix4x4", "Matrix4x4", "The product of this and the other matrices");
	pMatrix->RegisterFunction("setInverse", "tx", FunctionMatrixSetInverse)->Doc("other: Matrix4x4", "", "Makes this the inverse of the other matrix");
	pMatrix->RegisterFunction("transformCoordinate", "tv", FunctionMatrixTransformCoordinate)->Doc("point", "Vec3", "The point transformed by this matrix");
	pMatrix->RegisterFunction("getElement", "ti", FunctionMatrixGetElement)->Doc("index", "float", "One of the sixteen numbers, 0 to 15");
	pMatrix->RegisterFunction("setElement", "tif", FunctionMatrixSetElement)->Doc("index, value", "", "Sets one of the sixteen numbers, 0 to 15");
	pMatrix->RegisterFunction("getVector3", "ti", FunctionMatrixGetVector3)->Doc("row", "Vec3", "The first three numbers of a row, 0 to 3");

	RegisterVectorClass<2>(pGlobal->NewClass("Vec2", nullptr)->Doc("A two-dimensional vector"));
	ReflectedClass* pVec3 = pGlobal->NewClass("Vec3", nullptr)->Doc("A three-dimensional vector: positions, rotations, velocities");
	// Vec3 gets the shared vector members first and then its own length, distance and spherical
	// members.
	RegisterVectorClass<3>(pVec3);
	pVec3->AddProperty(nullptr, "length", ARGUMENT_FLOAT, FunctionVec3Length, nullptr)->Doc("The length");
	pVec3->AddProperty(nullptr, "squaredLength", ARGUMENT_FLOAT, FunctionVec3SquaredLength, nullptr)->Doc("The squared length (cheaper than length)");
	pVec3->RegisterFunction("distance", "tv", FunctionVec3Binary<VEC3_DISTANCE>)->Doc("other", "float", "The distance to the other point", "const d = a.distance(b);");
	pVec3->RegisterFunction("squaredDistance", "tv", FunctionVec3Binary<VEC3_SQUARED_DISTANCE>)->Doc("other", "float", "The squared distance to the other point");
	pVec3->RegisterFunction("dotProduct", "tv", FunctionVec3Binary<VEC3_DOT>)->Doc("other", "float", "The dot product");
	pVec3->RegisterFunction("absDotProduct", "tv", FunctionVec3Binary<VEC3_ABS_DOT>)->Doc("other", "float", "The dot product of the absolute values");
	pVec3->RegisterFunction("normalise", "t", FunctionVec3Normalise)->Doc("", "Vec3", "This vector scaled to length 1");
	pVec3->RegisterFunction("crossProduct", "tv", FunctionVec3Binary<VEC3_CROSS>)->Doc("other", "Vec3", "The cross product");
	pVec3->RegisterFunction("midPoint", "tv", FunctionVec3Binary<VEC3_MID_POINT>)->Doc("other", "Vec3", "The point halfway to the other");
	pVec3->RegisterFunction("addSpherical", "tfff", FunctionVec3AddSpherical)->Doc("radius, polar, azimuth", "Vec3", "This point moved by spherical coordinates");
	pVec3->RegisterFunction("cartesianToSpherical", "t", FunctionVec3CartesianToSpherical)->Doc("", "Vec3", "Radius, polar and azimuth angle of this vector");
}

void CScripting::RegisterSDLFunctions()
{
	// sdl repeats the platform entries under the older names, using the same functions.
	ReflectedNamespace* pSDL = m_Global.AddNamespace("sdl")->Doc("The old name of platform");
	pSDL->AddProperty(nullptr, "platform", ARGUMENT_STRING, FunctionPlatformName, nullptr)->Doc("The operating system name (use platform.name)");
	pSDL->AddProperty(nullptr, "ticks", ARGUMENT_INTEGER, FunctionPlatformTicks, nullptr)->Doc("Milliseconds since start (use platform.ticks)");
	// Registered for clients only, although on a server the function always gives 0.
	pSDL->RegisterFunction("getModState", "", FunctionPlatformModState)->Doc("", "int", "The keyboard modifiers: always 0 on a server")->ClientOnly();
	ReflectedNamespace* pPlatform = m_Global.AddNamespace("platform")->Doc("The machine the server runs on");
	pPlatform->AddProperty(nullptr, "name", ARGUMENT_STRING, FunctionPlatformName, nullptr)->Doc("The operating system name");
	pPlatform->AddProperty(nullptr, "modState", ARGUMENT_INTEGER, FunctionPlatformModState, nullptr)->Doc("The keyboard modifiers: always 0 on a server");
	pPlatform->AddProperty(nullptr, "ticks", ARGUMENT_INTEGER, FunctionPlatformTicks, nullptr)->Doc("Milliseconds since the server started");
}

}
