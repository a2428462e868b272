// Element trees: read from XML text or from the chunked binary container ("HBF").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/AstrelArguments.h"
#include "Engine/AstrelReference.h"
#include "Engine/AstrelStream.h"

namespace Astrel3D {

enum eChunkKind : uint32_t
{
	CHUNK_NONE = 0,
	CHUNK_DATA = 1,
	CHUNK_IMAGEDATA = 5,
	CHUNK_HISTORY = 21,
	CHUNK_TEXTURE = 72,
	CHUNK_ELEMENT = 93,
};

// Trees deeper than this are refused, from XML and from containers alike.
constexpr uint32_t MAX_CHUNK_DEPTH = 128;

class CChunk : public CBase
{
public:
	explicit CChunk(uint32_t uiKind = CHUNK_NONE) : m_uiKind(uiKind) {}
	virtual ~CChunk();
	CChunk(const CChunk&) = delete;
	CChunk& operator=(const CChunk&) = delete;

	virtual bool ReadData(Stream* pStream) { return true; }
	virtual bool WriteData(Stream* pStream) const { return true; }
	virtual void Process() {}

	// Reads name, payload and children in this chunk's version of the chunk form.
	bool Read(Stream* pStream, uint32_t uiDepth = 0);
	// The first child at or after the index of the kind whose name matches ignoring case.
	CChunk* FindChunk(uint32_t uiKind, size_t firstIndex, const char* szName) const;
	void Orphan();
	// Appends a child; it leaves its old parent and this chunk deletes it from then on.
	void AddChild(std::unique_ptr<CChunk> pChild);

	uint64_t m_Index = 0;
	uint32_t m_uiVersion = 8;
	uint32_t m_uiKind;
	CChunk* m_pParent = nullptr;
	std::string m_strName;
	// Owned: a child deletes itself out of this list, so it is not a list of unique_ptr.
	std::vector<CChunk*> m_Children;
};

class CRootChunk : public CChunk
{
public:
	CRootChunk() : CChunk(CHUNK_NONE) {}
	uint32_t m_uiCompressedValue = 0xFFFFFFFFu;
	bool m_bCompressed = false;
};

class CDataChunk : public CChunk
{
public:
	explicit CDataChunk(uint32_t uiKind = CHUNK_DATA) : CChunk(uiKind) {}
	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;
	uint64_t GetSize() const { return m_Data.size(); }
	const uint8_t* GetData() const { return m_Data.empty() ? nullptr : m_Data.data(); }

protected:
	std::vector<uint8_t> m_Data;
};

class CImageDataChunk : public CDataChunk
{
public:
	CImageDataChunk() : CDataChunk(CHUNK_IMAGEDATA) {}
};

class CHistoryChunk : public CChunk
{
public:
	CHistoryChunk() : CChunk(CHUNK_HISTORY) {}
	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;
	const std::string& GetText() const { return m_strText; }

private:
	std::string m_strText;
};

class CTextureChunk : public CChunk
{
public:
	CTextureChunk() : CChunk(CHUNK_TEXTURE) {}
	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;

	uint16_t m_usValue1 = 0;
	uint16_t m_usValue2 = 0;
	uint32_t m_uiValue3 = 0;
	uint32_t m_uiValue4 = 0;
	uint32_t m_uiValue5 = 0;
};

class CElementChunk : public CChunk
{
public:
	CElementChunk() : CChunk(CHUNK_ELEMENT) {}
	~CElementChunk() override;
	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;

	// Reads a tree from XML text or a chunk container; null when neither gives an element.
	// The name (a file's) is what XML errors are reported with; null for "XML". The error, when
	// there is one, is also given to the caller who asks.
	static CElementChunk* Load(Stream* pStream, const char* szName = nullptr, std::string* pError = nullptr);
	// Reads XML text only.
	static CElementChunk* LoadXML(const char* szText, size_t length, const char* szName = nullptr, std::string* pError = nullptr);

	// The attribute's text when it is a string value; null otherwise.
	const char* Attribute(const char* szName, size_t* pLength = nullptr) const;
	CElementChunk* FindElement(const char* szName, size_t firstIndex = 0) const
	{
		return static_cast<CElementChunk*>(FindChunk(CHUNK_ELEMENT, firstIndex, szName));
	}

	CArgumentString m_Text;
	CArgumentMap m_Attributes;
	// The line of the XML text the element began on, for messages; 0 when it came from a container.
	uint32_t m_uiLine = 0;
};

class CChunkTypes
{
public:
	typedef CChunk* (*Factory)();

	CChunkTypes();
	void RegisterCustomChunk(uint32_t uiKind, Factory pfnFactory);
	// The registered class's chunk, or a data chunk of that kind.
	CChunk* _Create(uint32_t uiKind) const;

	static CChunkTypes m_Global;

private:
	struct tEntry
	{
		Factory m_pfnFactory = nullptr;
		bool m_bRegistered = false;
	};
	tEntry m_rgTable[100];
	uint32_t m_uiRegistered = 0;
	std::unordered_map<uint32_t, Factory> m_HighKinds;
};

}
