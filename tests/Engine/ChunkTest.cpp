/*
 * Exercises the chunk-tree loader on binary containers that the helpers below build byte by byte,
 * and on XML text. A tNode tree is serialised into a body by WriteNode, Container wraps that body
 * in a header for a given version and storage byte, and LoadBytes passes the result to
 * CElementChunk::Load through a memory stream. Describe flattens a loaded tree into one string, so
 * trees read from different layouts can be compared directly. Other tests cut, corrupt or deepen
 * containers and expect a null result, and the XML tests check text, attributes, comments and
 * partial documents.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/BinaryWriter.h"
#include "Engine/Chunk.h"

using namespace Astrel3D;

namespace {

// Builds chunk containers the way the format describes them.
struct tNode
{
	// Kind written before each child. WriteNode never writes the kind of the node it is first
	// called on, so Container writes a zero word in its place.
	uint32_t m_uiKind;
	std::string m_strName;
	// Raw payload bytes. For element kinds this is the text-and-attributes block built by
	// ElementPayload.
	std::vector<uint8_t> m_Payload;
	std::vector<tNode> m_Children;
};

// Encodes an element payload in this order: the text string, a 7-bit-encoded attribute count, and
// then, for each attribute, an ARGUMENT_STRING type byte followed by the name and value strings.
// The written stream is copied out, so the caller holds plain bytes.
std::vector<uint8_t> ElementPayload(const std::string& strText, const std::vector<std::pair<std::string, std::string>>& attributes)
{
	Strong<CUnlimitedStream> stream = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(stream);
	writer.WriteString(strText.c_str());
	writer.Write7BitEncodedInt(static_cast<uint32_t>(attributes.size()));
	for (const auto& attribute : attributes)
	{
		writer.WriteUInt8(ARGUMENT_STRING);
		writer.WriteString(attribute.first.c_str());
		writer.WriteString(attribute.second.c_str());
	}
	return std::vector<uint8_t>(stream->GetData(), stream->GetData() + stream->GetLength());
}

// Serialises one node and then, recursively, its children, with each child preceded by its 32-bit
// kind. Version 6 uses a framed header and a 16-bit child count. Every other version writes the
// name, a 32-bit payload size, the payload and a 32-bit child count.
void WriteNode(CBinaryWriter& writer, const tNode& node, uint32_t uiVersion)
{
	if (uiVersion == 6)
	{
		// Header size: name bytes plus one, plus two bytes of extra header to skip.
		writer.WriteUInt16(static_cast<uint16_t>(node.m_strName.size() + 1 + 2));
		writer.WriteString(node.m_strName.c_str());
		writer.WriteUInt16(0xABCD);
		// The block size counts the 4-byte payload size field, the payload and the three trailing
		// filler bytes. A 3-byte payload gives 4 + 3 + 3 = 10.
		writer.WriteUInt32(static_cast<uint32_t>(4 + node.m_Payload.size() + 3));
		writer.WriteUInt32(static_cast<uint32_t>(node.m_Payload.size()));
		writer.Write(node.m_Payload.data(), node.m_Payload.size());
		// Filler that the block size above includes but the payload size does not.
		writer.Write("xyz", 3);
		writer.WriteUInt16(static_cast<uint16_t>(node.m_Children.size()));
	}
	else
	{
		writer.WriteString(node.m_strName.c_str());
		writer.WriteUInt32(static_cast<uint32_t>(node.m_Payload.size()));
		writer.Write(node.m_Payload.data(), node.m_Payload.size());
		writer.WriteUInt32(static_cast<uint32_t>(node.m_Children.size()));
	}
	for (const tNode& child : node.m_Children)
	{
		writer.WriteUInt32(child.m_uiKind);
		WriteNode(writer, child, uiVersion);
	}
}

// Wraps a serialised tree in a container: three signature bytes, a storage byte (0x5A for
// compressed, 0xFF for plain), the 32-bit version, an extra 32-bit word when the version is above
// 7, and then the body. A compressed body is preceded by its inflated length, its packed length
// and one more 32-bit word.
std::vector<uint8_t> Container(const tNode& root, uint32_t uiVersion, bool bCompressed)
{
	Strong<CUnlimitedStream> body = Adopt(new CUnlimitedStream());
	CBinaryWriter bodyWriter(body);
	// Zero word standing in for the root's kind, which WriteNode does not write for the top node.
	bodyWriter.WriteUInt32(0);
	WriteNode(bodyWriter, root, uiVersion);

	Strong<CUnlimitedStream> file = Adopt(new CUnlimitedStream());
	CBinaryWriter writer(file);
	writer.Write("HBF", 3);
	writer.WriteUInt8(bCompressed ? 0x5A : 0xFF);
	writer.WriteUInt32(uiVersion);
	if (uiVersion > 7)
		writer.WriteUInt32(0x12345678);
	if (!bCompressed)
		writer.Write(body->GetData(), body->GetLength());
	else
	{
		// compressBound gives the worst-case packed size. compress then lowers packedSize to the
		// bytes actually written, and that smaller value is the length recorded and copied below.
		uLongf packedSize = compressBound(body->GetLength());
		std::vector<uint8_t> packed(packedSize);
		compress(packed.data(), &packedSize, body->GetData(), body->GetLength());
		writer.WriteUInt32(static_cast<uint32_t>(body->GetLength()));
		writer.WriteUInt32(static_cast<uint32_t>(packedSize));
		writer.WriteUInt32(7);
		writer.Write(packed.data(), packedSize);
	}
	return std::vector<uint8_t>(file->GetData(), file->GetData() + file->GetLength());
}

// Tree used by most tests. It holds an element 'server' with a string attribute, and under it an
// element child, a kind-40 chunk with a 3-byte payload and its own element child, and an empty
// CHUNK_DATA chunk. The expected descriptions show that the loader returns 'server', the root's
// first child, not the root itself.
tNode SampleTree()
{
	tNode server{CHUNK_ELEMENT, "server", ElementPayload("", {{"version", "2"}}), {}};
	server.m_Children.push_back({CHUNK_ELEMENT, "port", ElementPayload("22000", {}), {}});
	tNode unknown{40, "blob", {1, 2, 3}, {}};
	unknown.m_Children.push_back({CHUNK_ELEMENT, "inner", ElementPayload("x", {}), {}});
	server.m_Children.push_back(unknown);
	server.m_Children.push_back({CHUNK_DATA, "empty", {}, {}});
	return tNode{0, "root", {}, {server}};
}

// The returned tree is owned by the unique_ptr; null means the load failed.
std::unique_ptr<CElementChunk> LoadBytes(const std::vector<uint8_t>& bytes)
{
	Strong<Stream> stream = Adopt<Stream>(new CMemoryStream(bytes.data(), bytes.size()));
	return std::unique_ptr<CElementChunk>(CElementChunk::Load(stream));
}

std::unique_ptr<CElementChunk> LoadText(const std::string& strText)
{
	return LoadBytes(std::vector<uint8_t>(strText.begin(), strText.end()));
}

// A printable form of a tree, to compare trees read in different ways.
std::string Describe(const CChunk* pChunk)
{
	// A null child prints as 'null', so a hole in m_Children shows up in the comparison.
	if (!pChunk)
		return "null";
	std::string str = std::to_string(pChunk->m_uiKind) + ":" + pChunk->m_strName;
	// Elements add their text in brackets and each attribute as name=value, using '?' for values
	// that are not strings. Data chunks add their size in angle brackets. A chunk that matches
	// neither adds only its child list.
	if (const CElementChunk* pElement = dynamic_cast<const CElementChunk*>(pChunk))
	{
		str += "[" + std::string(pElement->m_Text.GetString()) + "]";
		for (const auto& entry : pElement->m_Attributes.GetMap())
			str += " " + entry.first + "=" + (entry.second->IsString() ? entry.second->ToString() : "?");
	}
	if (const CDataChunk* pData = dynamic_cast<const CDataChunk*>(pChunk))
		str += "<" + std::to_string(pData->GetSize()) + ">";
	str += "{";
	for (const CChunk* pChild : pChunk->m_Children)
		str += Describe(pChild) + ",";
	return str + "}";
}

}

// Every layout (versions 6, 7 and 8, each plain and compressed) must give the same description as
// the first one loaded, and every loaded root must have no parent.
TEST(Chunk, ContainerLayoutsGiveEqualTrees)
{
	tNode root = SampleTree();
	std::string strExpected;
	for (uint32_t uiVersion : {6u, 7u, 8u})
	{
		for (bool bCompressed : {false, true})
		{
			std::unique_ptr<CElementChunk> pTree = LoadBytes(Container(root, uiVersion, bCompressed));
			ASSERT_NE(pTree, nullptr) << uiVersion << " " << bCompressed;
			std::string strTree = Describe(pTree.get());
			if (strExpected.empty())
				strExpected = strTree;
			EXPECT_EQ(strTree, strExpected) << uiVersion << " " << bCompressed;
			EXPECT_EQ(pTree->m_pParent, nullptr);
		}
	}
	// The expected string shows CHUNK_ELEMENT printing as 93 and CHUNK_DATA as 1. It also shows
	// that kind 40, which has no registered type, loads as a 3-byte data chunk whose element child
	// is still read.
	EXPECT_EQ(strExpected, "93:server[] version=2{93:port[22000]{},40:blob<3>{93:inner[x]{},},1:empty<0>{},}");
}

// Attribute lookup is case-sensitive, so 'Version' fails, while FindElement matches 'PORT' to
// 'port'. A second argument of 1 or 99 finds nothing, because there is only one 'port'.
TEST(Chunk, QueriesAndOrphan)
{
	std::unique_ptr<CElementChunk> pTree = LoadBytes(Container(SampleTree(), 7, false));
	ASSERT_NE(pTree, nullptr);
	EXPECT_STREQ(pTree->Attribute("version"), "2");
	EXPECT_EQ(pTree->Attribute("Version"), nullptr);
	CElementChunk* pPort = pTree->FindElement("PORT");
	ASSERT_NE(pPort, nullptr);
	EXPECT_EQ(pTree->FindElement("port", 1), nullptr);
	EXPECT_EQ(pTree->FindElement("port", 99), nullptr);
	// Orphan detaches the chunk from its parent before it is deleted. The remaining children, blob
	// and empty, move from indices 1 and 2 to 0 and 1.
	pPort->Orphan();
	delete pPort;
	ASSERT_EQ(pTree->m_Children.size(), 2u);
	EXPECT_EQ(pTree->m_Children[0]->m_Index, 0u);
	EXPECT_EQ(pTree->m_Children[1]->m_Index, 1u);
}

// A CHUNK_HISTORY chunk with no payload makes the whole load fail. Giving it two payload bytes
// lets the same container load.
TEST(Chunk, EmptyHistoryFailsTheContainer)
{
	tNode root = SampleTree();
	root.m_Children[0].m_Children.push_back({CHUNK_HISTORY, "log", {}, {}});
	EXPECT_EQ(LoadBytes(Container(root, 7, false)), nullptr);
	root.m_Children[0].m_Children.back().m_Payload = {'h', 'i'};
	EXPECT_NE(LoadBytes(Container(root, 7, false)), nullptr);
}

// The loader requires the root's first child to be an element. A data child, or no child at all,
// gives null.
TEST(Chunk, FirstChildMustBeAnElement)
{
	tNode root{0, "root", {}, {{CHUNK_DATA, "d", {1}, {}}}};
	EXPECT_EQ(LoadBytes(Container(root, 7, false)), nullptr);
	tNode empty{0, "root", {}, {}};
	EXPECT_EQ(LoadBytes(Container(empty, 7, false)), nullptr);
}

TEST(Chunk, HostileContainersGiveNull)
{
	// The hand-written headers below follow the plain version 7 layout: the signature, 0xFF,
	// version 7 as four little-endian bytes, then the body's zero root kind.
	std::vector<uint8_t> good = Container(SampleTree(), 7, false);
	// Every truncation of a valid container fails cleanly.
	for (size_t length = 0; length < good.size(); ++length)
		EXPECT_EQ(LoadBytes(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))), nullptr) << length;

	// A payload size of 4 GiB and a child count of 4 billion allocate nothing.
	std::vector<uint8_t> huge = {'H', 'B', 'F', 0xFF, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(LoadBytes(huge), nullptr);
	std::vector<uint8_t> manyChildren = {'H', 'B', 'F', 0xFF, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(LoadBytes(manyChildren), nullptr);

	// A compressed body that claims 4 GiB inflated.
	std::vector<uint8_t> packed = {'H', 'B', 'F', 0x5A, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x9C};
	// Here the inflated-length field holds 0xFFFFFFFF and the packed length is 2. Only two bytes
	// follow the extra zero word.
	EXPECT_EQ(LoadBytes(packed), nullptr);

	// Version 6 sizes that would underflow.
	std::vector<uint8_t> v6 = {'H', 'B', 'F', 0xFF, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	// Version 6 with a zero root kind followed by a zero 16-bit header size. That size is smaller
	// than any name plus its terminator and the two skipped bytes.
	EXPECT_EQ(LoadBytes(v6), nullptr);
}

TEST(Chunk, ShortInflationIsZeroFilled)
{
	// Offset 8 is the inflated-length field: 3 signature bytes, the storage byte and the 4-byte
	// version, with no extra word at version 7. Raising it by 64 must not make the load fail.
	std::vector<uint8_t> bytes = Container(SampleTree(), 7, true);
	// Claim more inflated bytes than the stream holds: the rest reads as zeros.
	uint32_t uiInflated;
	std::memcpy(&uiInflated, &bytes[8], 4);
	uiInflated += 64;
	std::memcpy(&bytes[8], &uiInflated, 4);
	std::unique_ptr<CElementChunk> pTree = LoadBytes(bytes);
	ASSERT_NE(pTree, nullptr);
	EXPECT_EQ(pTree->m_strName, "server");
}

TEST(Chunk, DeepContainerIsRefused)
{
	// The innermost element plus 200 wrappers gives 201 nested elements below the root, which the
	// loader refuses.
	tNode deep{CHUNK_ELEMENT, "e", ElementPayload("", {}), {}};
	for (int i = 0; i < 200; ++i)
		deep = tNode{CHUNK_ELEMENT, "e", ElementPayload("", {}), {deep}};
	EXPECT_EQ(LoadBytes(Container(tNode{0, "root", {}, {deep}}, 7, false)), nullptr);
}

// Element text is kept only when it comes before the first child element. Text after a child is
// dropped, which leaves an empty string.
TEST(ChunkXML, TextBeforeOrAfterChildElement)
{
	std::unique_ptr<CElementChunk> pBefore = LoadText("<a>hello<b/></a>");
	ASSERT_NE(pBefore, nullptr);
	EXPECT_STREQ(pBefore->m_Text.GetString(), "hello");
	EXPECT_EQ(pBefore->m_Children.size(), 1u);
	std::unique_ptr<CElementChunk> pAfter = LoadText("<a><b/>hello</a>");
	ASSERT_NE(pAfter, nullptr);
	EXPECT_STREQ(pAfter->m_Text.GetString(), "");
}

// The input starts with a UTF-8 byte-order mark, an XML declaration and a comment, and all three
// are skipped. Entities in attributes are decoded. In plain text, runs of whitespace collapse to
// single spaces and are trimmed, while CDATA keeps its spaces and its '<' as written. Comments
// between children add no child.
TEST(ChunkXML, TextAttributesCdataAndComments)
{
	std::unique_ptr<CElementChunk> pTree = LoadText(
		"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- note -->\n<Server a=\"1\" b=\"&lt;x&gt;\" a2=\"z\">\n"
		"  <name>  My   Server\n name </name>\n  <!-- skipped -->\n  <script><![CDATA[ if (a < b) {}  ]]></script>\n</Server>");
	ASSERT_NE(pTree, nullptr);
	EXPECT_EQ(pTree->m_strName, "Server");
	EXPECT_STREQ(pTree->Attribute("b"), "<x>");
	EXPECT_EQ(pTree->m_Attributes.GetMap().size(), 3u);
	ASSERT_EQ(pTree->m_Children.size(), 2u);
	EXPECT_STREQ(static_cast<CElementChunk*>(pTree->m_Children[0])->m_Text.GetString(), "My Server name");
	EXPECT_STREQ(static_cast<CElementChunk*>(pTree->m_Children[1])->m_Text.GetString(), " if (a < b) {}  ");
	EXPECT_EQ(pTree->m_Children[1]->m_pParent, pTree.get());
	EXPECT_EQ(pTree->m_Children[1]->m_Index, 1u);
}

// Input without any element gives null. A UTF-16 little-endian byte-order mark makes the loader
// read two-byte characters.
TEST(ChunkXML, FilesThatAreNotTrees)
{
	EXPECT_EQ(LoadText(""), nullptr);
	EXPECT_EQ(LoadText("just text"), nullptr);
	EXPECT_EQ(LoadText("<!-- only a comment -->"), nullptr);
	// "HBF" followed by another storage byte is read as XML.
	EXPECT_EQ(LoadText("HBFx"), nullptr);
	std::unique_ptr<CElementChunk> pAsXml = LoadText("HBFx<a/>");
	ASSERT_NE(pAsXml, nullptr);
	EXPECT_EQ(pAsXml->m_strName, "a");
	std::unique_ptr<CElementChunk> pUtf16 = LoadBytes({0xFF, 0xFE, '<', 0, 'a', 0, '/', 0, '>', 0});
	ASSERT_NE(pUtf16, nullptr);
	EXPECT_EQ(pUtf16->m_strName, "a");
}

// A parse error does not discard the tree: elements read before the error stay under root 'a'.
// With an unclosed root, both b and the still-open c are kept. Junk after the root, or a
// mismatched end tag, leaves one child.
TEST(ChunkXML, DocumentsWithErrorsKeepWhatWasReadBeforeThem)
{
	struct tCase
	{
		const char* m_szText;
		size_t m_Children;
	};
	const tCase cases[] = {
		{"<a><b x='1'/><c>", 2},     // the root is never closed
		{"<a><b/></a>junk<more/>", 1}, // junk after the root
		{"<a><b></a>", 1},           // a mismatched end tag
	};
	for (const tCase& c : cases)
	{
		std::unique_ptr<CElementChunk> pTree = LoadText(c.m_szText);
		ASSERT_NE(pTree, nullptr) << c.m_szText;
		EXPECT_EQ(pTree->m_strName, "a") << c.m_szText;
		EXPECT_EQ(pTree->m_Children.size(), c.m_Children) << c.m_szText;
	}
}

// 5000 nested elements are refused while 100 load, so the depth limit lies somewhere between the
// two.
TEST(ChunkXML, DeepNestingIsRefused)
{
	std::string strDeep;
	for (int i = 0; i < 5000; ++i)
		strDeep += "<a>";
	for (int i = 0; i < 5000; ++i)
		strDeep += "</a>";
	EXPECT_EQ(LoadText(strDeep), nullptr);
	std::string strFine;
	for (int i = 0; i < 100; ++i)
		strFine += "<a>";
	for (int i = 0; i < 100; ++i)
		strFine += "</a>";
	EXPECT_NE(LoadText(strFine), nullptr);
}

// _Create builds a chunk for any kind number. Kinds without a registered type, such as 40 or
// 100000, become a CDataChunk that keeps the requested kind, while CHUNK_ELEMENT gives a
// CElementChunk.
TEST(ChunkTypes, UnregisteredKindsAreDataChunks)
{
	std::unique_ptr<CChunk> pChunk(CChunkTypes::m_Global._Create(40));
	EXPECT_EQ(pChunk->m_uiKind, 40u);
	EXPECT_NE(dynamic_cast<CDataChunk*>(pChunk.get()), nullptr);
	std::unique_ptr<CChunk> pHigh(CChunkTypes::m_Global._Create(100000));
	EXPECT_NE(dynamic_cast<CDataChunk*>(pHigh.get()), nullptr);
	std::unique_ptr<CChunk> pElement(CChunkTypes::m_Global._Create(CHUNK_ELEMENT));
	EXPECT_NE(dynamic_cast<CElementChunk*>(pElement.get()), nullptr);
}
