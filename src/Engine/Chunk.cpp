/*
 * Builds trees of chunks, either from a binary container of versions 6 to 8 (plain or
 * deflate-compressed) or, failing that, from XML text turned into element chunks. A global
 * registry maps each kind number to a factory, so every chunk read is created as its specialised
 * class and fills itself through ReadData from a stream window bounded to its payload. Parents own
 * their children as raw pointers in m_Children, and each child keeps m_pParent and m_Index equal
 * to its position; Orphan, AddChild and the destructor keep these three in step. Load tries the
 * container first, then rewinds and parses the same bytes as XML.
 */
#include "Engine/Chunk.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>
#include <zlib.h>

#include "Engine/BinaryReader.h"
#include "Engine/BinaryWriter.h"
#include "Engine/Context.h"
#include "Engine/TextReader.h"

namespace Astrel3D {

// A compressed container may not claim to inflate to more than this.
static constexpr uint32_t MAX_INFLATED_SIZE = 64u * 1024 * 1024;
// The smallest child in the chunk form: kind, name length, payload size and child count.
static constexpr uint64_t MIN_CHILD_SIZE = 8;

// The single registry that both the binary reader and the XML builder create chunks from.
CChunkTypes CChunkTypes::m_Global;

CChunkTypes::CChunkTypes()
{
	RegisterCustomChunk(CHUNK_DATA, []() -> CChunk* { return new CDataChunk(); });
	RegisterCustomChunk(CHUNK_IMAGEDATA, []() -> CChunk* { return new CImageDataChunk(); });
	RegisterCustomChunk(CHUNK_HISTORY, []() -> CChunk* { return new CHistoryChunk(); });
	RegisterCustomChunk(CHUNK_TEXTURE, []() -> CChunk* { return new CTextureChunk(); });
	RegisterCustomChunk(CHUNK_ELEMENT, []() -> CChunk* { return new CElementChunk(); });
}

void CChunkTypes::RegisterCustomChunk(uint32_t uiKind, Factory pfnFactory)
{
	// Kinds below 100 live in a flat table and are counted once each, so registering a kind again
	// replaces its factory without raising m_uiRegistered; larger kinds go into a map.
	if (uiKind < 100)
	{
		if (!m_rgTable[uiKind].m_bRegistered)
			++m_uiRegistered;
		m_rgTable[uiKind].m_pfnFactory = pfnFactory;
		m_rgTable[uiKind].m_bRegistered = true;
	}
	else
		m_HighKinds[uiKind] = pfnFactory;
}

// A kind with no factory, or a factory returning null, becomes a CDataChunk holding the raw
// payload, and the kind is stamped afterwards so factories need not set it.
CChunk* CChunkTypes::_Create(uint32_t uiKind) const
{
	Factory pfnFactory = nullptr;
	if (uiKind < 100)
		pfnFactory = m_rgTable[uiKind].m_pfnFactory;
	else
	{
		auto it = m_HighKinds.find(uiKind);
		if (it != m_HighKinds.end())
			pfnFactory = it->second;
	}
	CChunk* pChunk = pfnFactory ? pfnFactory() : nullptr;
	if (!pChunk)
		pChunk = new CDataChunk(uiKind);
	pChunk->m_uiKind = uiKind;
	return pChunk;
}

CChunk::~CChunk()
{
	// Detaches from the parent first so the parent's list never keeps a pointer to a deleted
	// chunk.
	Orphan();
	for (CChunk* pChild : m_Children)
	{
		if (pChild)
		{
			// Clearing the child's parent first stops the child's own Orphan from erasing entries
			// in the vector this loop is walking.
			pChild->m_pParent = nullptr;
			delete pChild;
		}
	}
}

// Removing a child renumbers every later sibling so m_Index stays its position: removing index 1
// of four children makes the old 2 and 3 into 1 and 2.
void CChunk::Orphan()
{
	if (!m_pParent)
		return;
	std::vector<CChunk*>& siblings = m_pParent->m_Children;
	for (size_t i = 0; i < siblings.size(); ++i)
	{
		if (siblings[i] == this)
		{
			siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(i));
			for (size_t k = i; k < siblings.size(); ++k)
				if (siblings[k])
					siblings[k]->m_Index = k;
			break;
		}
	}
	m_pParent = nullptr;
	m_Index = 0;
}

// Takes ownership and appends at the end; a chunk still attached elsewhere is detached from that
// parent first, so it is never listed twice.
void CChunk::AddChild(std::unique_ptr<CChunk> pOwned)
{
	if (!pOwned)
		return;
	CChunk* pChild = pOwned.release();
	pChild->Orphan();
	pChild->m_pParent = this;
	pChild->m_Index = m_Children.size();
	m_Children.push_back(pChild);
}

// Returns the first child at or after firstIndex with the kind and a case-insensitive name match;
// a null name matches only an empty name.
CChunk* CChunk::FindChunk(uint32_t uiKind, size_t firstIndex, const char* szName) const
{
	for (size_t i = firstIndex; i < m_Children.size(); ++i)
	{
		CChunk* pChild = m_Children[i];
		if (pChild && pChild->m_uiKind == uiKind && strcasecmp(pChild->m_strName.c_str(), szName ? szName : "") == 0)
			return pChild;
	}
	return nullptr;
}

// Skips bytes that must exist; a skip past the end fails the container.
static bool Skip(Stream* pStream, uint64_t count)
{
	if (count == 0)
		return true;
	if (count > pStream->GetRemaining())
		return false;
	return pStream->Seek(static_cast<int64_t>(count), SEEK_ORIGIN_CURRENT);
}

// Layout read: in version 6 a 16-bit header size, then a 7-bit-encoded name length and the name,
// the rest of the header skipped, and a body size that counts its own four bytes; in all versions
// a 32-bit payload size, the payload, then a child count (16-bit in version 6, 32-bit otherwise)
// and each child as a 32-bit kind followed by its own chunk.
bool CChunk::Read(Stream* pStream, uint32_t uiDepth)
{
	if (uiDepth > MAX_CHUNK_DEPTH)
		return false;
	Strong<Stream> pHold(pStream);
	CBinaryReader reader(pStream);
	bool bVersion6 = m_uiVersion == 6;

	uint16_t usHeaderSize = 0;
	if (bVersion6 && !reader.ReadUInt16(&usHeaderSize))
		return false;

	uint32_t uiNameLength = 0;
	// A name whose length overruns the stream or cannot be read is dropped rather than failing the
	// read; in version 6 the header-size check that follows still applies.
	bool bName = reader.Read7BitEncodedInt(&uiNameLength) && uiNameLength <= pStream->GetRemaining();
	if (bName)
	{
		m_strName.assign(uiNameLength, '\0');
		bName = uiNameLength == 0 || pStream->Read(&m_strName[0], uiNameLength) == uiNameLength;
	}
	if (!bName)
	{
		m_strName.clear();
		uiNameLength = 0;
	}
	if (bVersion6)
	{
		// The name occupies its length plus one byte in the header: with a 5-byte name and a
		// header size of 10, 6 bytes are used and 4 are skipped.
		uint32_t uiUsed = uiNameLength + 1;
		if (uiUsed > usHeaderSize || !Skip(pStream, usHeaderSize - uiUsed))
			return false;
	}

	uint32_t uiBodySize = 0;
	if (bVersion6)
	{
		if (reader.ReadUInt32(&uiBodySize) != true || reader.HasFailed() || uiBodySize < 4)
			return false;
		uiBodySize -= 4;
	}

	uint32_t uiDataSize = 0;
	reader.ReadUInt32(&uiDataSize);
	if (reader.HasFailed() || uiDataSize > pStream->GetRemaining())
		return false;
	uint64_t position = pStream->Tell();
	{
		// ReadData sees only a window of exactly uiDataSize bytes, so a chunk class cannot read
		// into its children's bytes.
		Strong<Stream> pWindow = Adopt<Stream>(new CStreamRangeStream(pStream, position, uiDataSize));
		if (!ReadData(pWindow))
			return false;
	}
	// Seeking to the payload's end makes the child list start in the right place however much of
	// the payload ReadData actually consumed.
	if (!pStream->Seek(static_cast<int64_t>(position + uiDataSize), SEEK_ORIGIN_BEGIN))
		return false;

	uint32_t uiChildCount = 0;
	if (bVersion6)
	{
		if (uiDataSize > uiBodySize || !Skip(pStream, uiBodySize - uiDataSize))
			return false;
		uint16_t usCount = 0;
		reader.ReadUInt16(&usCount);
		uiChildCount = usCount;
	}
	else
		reader.ReadUInt32(&uiChildCount);
	if (reader.HasFailed())
		return false;

	// Every child takes bytes: a count the remaining bytes cannot hold is not reserved for.
	uint64_t maxChildren = pStream->GetRemaining() / MIN_CHILD_SIZE;
	if (uiChildCount > maxChildren)
		return false;
	// Slots start null and are filled in order; on an early return the filled ones stay in
	// m_Children and the destructor, which skips nulls, frees them.
	m_Children.assign(uiChildCount, nullptr);
	for (uint32_t i = 0; i < uiChildCount; ++i)
	{
		uint32_t uiKind = 0;
		reader.ReadUInt32(&uiKind);
		if (reader.HasFailed())
			return false;
		CChunk* pChild = CChunkTypes::m_Global._Create(uiKind);
		pChild->m_pParent = this;
		pChild->m_uiVersion = m_uiVersion;
		pChild->m_Index = i;
		// A child that fails is deleted here with its parent cleared, so its Orphan does not
		// search this chunk's list for it.
		if (!pChild->Read(pStream, uiDepth + 1))
		{
			pChild->m_pParent = nullptr;
			delete pChild;
			return false;
		}
		// Process runs only on a child that read successfully, before it is stored.
		pChild->Process();
		m_Children[i] = pChild;
	}
	return true;
}

bool CDataChunk::ReadData(Stream* pStream)
{
	m_Data.clear();
	uint64_t length = pStream->GetLength();
	// An empty payload is a valid, empty data chunk; a non-empty one that yields no bytes fails.
	if (length == 0)
		return true;
	if (length > pStream->GetRemaining())
		return false;
	m_Data.resize(static_cast<size_t>(length));
	size_t n = pStream->Read(m_Data.data(), m_Data.size());
	m_Data.resize(n);
	return n > 0;
}

bool CDataChunk::WriteData(Stream* pStream) const
{
	return m_Data.empty() || pStream->Write(m_Data.data(), m_Data.size()) == m_Data.size();
}

bool CHistoryChunk::ReadData(Stream* pStream)
{
	m_strText.clear();
	uint64_t length = pStream->GetLength();
	// Unlike data chunks, a history chunk must carry at least one byte of text.
	if (length == 0 || length > pStream->GetRemaining())
		return false;
	m_strText.resize(static_cast<size_t>(length));
	size_t n = pStream->Read(&m_strText[0], m_strText.size());
	m_strText.resize(n);
	return n > 0;
}

bool CHistoryChunk::WriteData(Stream* pStream) const
{
	return m_strText.empty() || pStream->Write(m_strText.data(), m_strText.size()) == m_strText.size();
}

bool CTextureChunk::ReadData(Stream* pStream)
{
	m_usValue1 = m_usValue2 = 0;
	m_uiValue3 = m_uiValue4 = m_uiValue5 = 0;
	// An empty payload is accepted and leaves all five fields zero.
	if (pStream->GetLength() == 0)
		return true;
	CBinaryReader reader(pStream);
	reader.ReadUInt16(&m_usValue1);
	reader.ReadUInt16(&m_usValue2);
	reader.ReadUInt32(&m_uiValue3);
	reader.ReadUInt32(&m_uiValue4);
	reader.ReadUInt32(&m_uiValue5);
	return true;
}

bool CTextureChunk::WriteData(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	return writer.WriteUInt16(m_usValue1) && writer.WriteUInt16(m_usValue2) && writer.WriteUInt32(m_uiValue3) &&
		writer.WriteUInt32(m_uiValue4) && writer.WriteUInt32(m_uiValue5);
}

CElementChunk::~CElementChunk() = default;

bool CElementChunk::ReadData(Stream* pStream)
{
	// Text and then attributes are read back to back from the same payload with one shared read
	// state.
	tArgumentReadState state = tArgumentReadState::ForFiles();
	return m_Text.Read(pStream, state) && m_Attributes.Read(pStream, state);
}

bool CElementChunk::WriteData(Stream* pStream) const
{
	return m_Text.Write(pStream) && m_Attributes.Write(pStream);
}

const char* CElementChunk::Attribute(const char* szName, size_t* pLength) const
{
	// Null when the attribute is missing or holds a value other than a string.
	CArgument* pValue = m_Attributes.Get(szName ? szName : "");
	if (!pValue || !pValue->IsString())
		return nullptr;
	return pValue->ToString(pLength);
}

namespace {

// Plain text is condensed as the XML reader the formats were written for did: runs of
// white space become one space, and leading and trailing space go. CDATA stays verbatim.
std::string CondenseWhiteSpace(const char* szText)
{
	// For example "  a \n b " becomes "a b": leading blanks add nothing, the blank run before b
	// becomes one space and trailing blanks are never written.
	std::string out;
	bool bSpace = false;
	for (const char* p = szText; *p; ++p)
	{
		char c = *p;
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
			bSpace = true;
		else
		{
			if (bSpace && !out.empty())
				out += ' ';
			bSpace = false;
			out += c;
		}
	}
	return out;
}

// Where each line of the text starts, to turn an offset into a line.
std::vector<size_t> LineStarts(const char* szText, size_t length)
{
	// For "ab\ncd" this gives {0, 3}; the first line always starts at 0.
	std::vector<size_t> starts(1, 0);
	for (size_t i = 0; i < length; ++i)
		if (szText[i] == '\n')
			starts.push_back(i + 1);
	return starts;
}

bool FillFromXML(CElementChunk* pChunk, const pugi::xml_node& node, uint32_t uiDepth, const std::vector<size_t>& lineStarts)
{
	if (uiDepth > MAX_CHUNK_DEPTH)
		return false;
	ptrdiff_t offset = node.offset_debug();
	if (offset >= 0)
		pChunk->m_uiLine = static_cast<uint32_t>(std::upper_bound(lineStarts.begin(), lineStarts.end(), static_cast<size_t>(offset)) - lineStarts.begin());
	size_t elementCount = 0;
	for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
		if (child.type() == pugi::node_element)
			++elementCount;
	pChunk->m_Children.reserve(elementCount);
	pChunk->m_strName = node.name();

	pugi::xml_node first = node.first_child();
	// Only the element's first child node supplies its text, so text that follows a child element
	// is not kept.
	if (first.type() == pugi::node_pcdata)
	{
		std::string strText = CondenseWhiteSpace(first.value());
		pChunk->m_Text.SetString(strText.data(), strText.size());
	}
	else if (first.type() == pugi::node_cdata)
		pChunk->m_Text.SetString(first.value(), std::strlen(first.value()));

	// Every attribute is stored as a string argument, whatever its content looks like.
	pChunk->m_Attributes.Clear();
	for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
		pChunk->m_Attributes.SetAndOwn(attribute.name(), new CArgumentString(attribute.value()));

	for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
	{
		if (child.type() != pugi::node_element)
			continue;
		CElementChunk* pChild = static_cast<CElementChunk*>(CChunkTypes::m_Global._Create(CHUNK_ELEMENT));
		// The child is attached before it is filled, so if filling fails it is still owned by the
		// tree and freed with the root.
		pChunk->AddChild(std::unique_ptr<CChunk>(pChild));
		if (!FillFromXML(pChild, child, uiDepth + 1, lineStarts))
			return false;
	}
	return true;
}

}

CElementChunk* CElementChunk::LoadXML(const char* szText, size_t length, const char* szName, std::string* pError)
{
	pugi::xml_document document;
	pugi::xml_parse_result result = document.load_buffer(szText, length, pugi::parse_default, pugi::encoding_utf8);
	pugi::xml_node root = document.document_element();
	// Where the error is, as an editor counts: line and column from 1.
	auto where = [&]() {
		// Line and column are counted over the input up to the error offset, clamped to the buffer
		// length.
		size_t offset = result.offset > 0 ? std::min(static_cast<size_t>(result.offset), length) : 0;
		size_t line = 1, column = 1;
		for (size_t i = 0; i < offset; ++i)
		{
			if (szText[i] == '\n')
			{
				++line;
				column = 1;
			}
			else
				++column;
		}
		return CleanLogText(szName ? szName : "XML") + ": XML error at line " + std::to_string(line) + ", column " + std::to_string(column) +
			": " + result.description();
	};
	// The error text is set even when a partial tree is kept and returned below.
	if (!result && pError)
		*pError = where();
	if (!root)
	{
		if (!result && GGlobal.m_pContext)
			GGlobal.m_pContext->LogError("%s", where().c_str());
		return nullptr;
	}
	// Like the tolerant parsers these files were written for, keep the tree read up to the error
	// (a missing closing root tag, junk after the root), and say so.
	if (!result && GGlobal.m_pContext)
		GGlobal.m_pContext->LogWarn("%s; using the elements read before it.", where().c_str());
	CChunk* pChunk = CChunkTypes::m_Global._Create(CHUNK_ELEMENT);
	CElementChunk* pElement = dynamic_cast<CElementChunk*>(pChunk);
	// On failure the whole partly built tree is deleted through its root.
	if (!pElement || !FillFromXML(pElement, root, 0, LineStarts(szText, length)))
	{
		delete pChunk;
		return nullptr;
	}
	return pElement;
}

// Detaches the first element so it outlives the root chunk; any other children are freed with the
// root.
static CElementChunk* TakeFirstElement(CRootChunk& root)
{
	if (root.m_Children.empty() || !root.m_Children[0] || root.m_Children[0]->m_uiKind != CHUNK_ELEMENT)
		return nullptr;
	CElementChunk* pElement = dynamic_cast<CElementChunk*>(root.m_Children[0]);
	if (!pElement)
		return nullptr;
	pElement->Orphan();
	return pElement;
}

// Reads the container's body; false sends the loader to XML.
static bool ReadContainer(Stream* pStream, CRootChunk& root)
{
	CBinaryReader reader(pStream);
	uint8_t header[4] = {};
	// The fourth magic byte picks the body form: 0xFF is an uncompressed body and 0x5A a deflated
	// one.
	if (pStream->Read(header, 4) != 4 || std::memcmp(header, "HBF", 3) != 0 || (header[3] != 0x5A && header[3] != 0xFF))
		return false;
	uint32_t uiVersion = 0;
	reader.ReadUInt32(&uiVersion);
	if (reader.HasFailed() || uiVersion < 6 || uiVersion > 8)
		return false;
	root.m_uiVersion = uiVersion;
	// Version 8 carries one extra 32-bit word here, which is read and ignored.
	if (uiVersion > 7)
	{
		uint32_t uiIgnored;
		reader.ReadUInt32(&uiIgnored);
	}
	if (header[3] == 0xFF)
	{
		uint32_t uiRootKind;
		// The root kind word is read and discarded; the root chunk itself is read from here.
		reader.ReadUInt32(&uiRootKind);
		return !reader.HasFailed() && root.Read(pStream);
	}

	root.m_bCompressed = true;
	uint32_t uiInflated = 0, uiCompressed = 0;
	reader.ReadUInt32(&uiInflated);
	reader.ReadUInt32(&uiCompressed);
	reader.ReadUInt32(&root.m_uiCompressedValue);
	// Deflate packs at most 1032 to 1, so a claim beyond that is a lie not worth allocating for.
	if (reader.HasFailed() || uiCompressed > pStream->GetRemaining() || uiInflated > MAX_INFLATED_SIZE ||
		uiInflated > static_cast<uint64_t>(uiCompressed) * 1032 + 1024)
		return false;
	std::vector<uint8_t> compressed(uiCompressed);
	if (uiCompressed && pStream->Read(compressed.data(), uiCompressed) != uiCompressed)
		return false;
	// Zero-filled, so an inflation that stops short leaves zeros rather than old memory.
	std::vector<uint8_t> inflated(uiInflated, 0);
	z_stream zs;
	std::memset(&zs, 0, sizeof(zs));
	if (inflateInit2(&zs, 15) != Z_OK)
		return false;
	zs.next_in = compressed.data();
	zs.avail_in = uiCompressed;
	zs.next_out = inflated.data();
	zs.avail_out = uiInflated;
	// Inflation runs until the stream ends, zlib reports an error or the output is full; its
	// result is not checked further.
	while (inflate(&zs, Z_NO_FLUSH) == Z_OK && zs.avail_out > 0)
	{
	}
	inflateEnd(&zs);
	compressed.clear();

	// The body is read from the inflated buffer, which stays alive until root.Read returns.
	Strong<Stream> pBody = Adopt<Stream>(new CMemoryStream(inflated.data(), inflated.size()));
	CBinaryReader bodyReader(pBody);
	uint32_t uiRootKind;
	bodyReader.ReadUInt32(&uiRootKind);
	return !bodyReader.HasFailed() && root.Read(pBody);
}

CElementChunk* CElementChunk::Load(Stream* pStream, const char* szName, std::string* pError)
{
	if (!pStream)
		return nullptr;
	Strong<Stream> pHold(pStream);
	// The start position is remembered so the XML fallback reads the same bytes again.
	uint64_t start = pStream->Tell();
	{
		// The root is scoped so a partly read binary tree is freed before falling back to XML.
		CRootChunk root;
		if (ReadContainer(pStream, root))
			return TakeFirstElement(root);
	}
	if (!pStream->Seek(static_cast<int64_t>(start), SEEK_ORIGIN_BEGIN))
		return nullptr;
	CTextReader textReader(pStream);
	uint64_t length = textReader.GetLength();
	// An empty text gives no element and logs nothing.
	if (length == 0)
		return nullptr;
	std::string strText(static_cast<size_t>(length), '\0');
	size_t n = textReader.Read(&strText[0], strText.size());
	// Only the bytes actually read are parsed, which may be fewer than the reported length.
	return LoadXML(strText.data(), n, szName, pError);
}

}
