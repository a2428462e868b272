// The parsed server.xml: an element tree whose settings are the root's children,
// matched case-insensitively, the first match winning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Engine/Chunk.h"

class CServerConfiguration
{
public:
	CServerConfiguration();
	~CServerConfiguration();

	// False when the stream holds no element tree; XML errors are logged with the name.
	bool Load(Astrel3D::Stream* pStream, const char* szName = "server.xml");
	Astrel3D::CElementChunk* GetRoot() const { return m_pRoot.get(); }

	// The setting's text; the default when the element is missing or has no text.
	std::string GetStringValue(const char* szName, const char* szDefault) const;
	// As above, cut to a fixed capacity (63 characters for most names and addresses).
	std::string GetStringValue(const char* szName, const char* szDefault, size_t maxLength) const;
	int32_t GetInt32Value(const char* szName, int32_t iDefault) const;
	float GetFloatValue(const char* szName, float fDefault) const;
	// Exactly "true"/"1" or "false"/"0"; any other text keeps the default.
	bool GetBoolValue(const char* szName, bool bDefault) const;
	// Whether the element exists and has text.
	bool HasValue(const char* szName) const;

private:
	const char* GetText(const char* szName) const;

	std::unique_ptr<Astrel3D::CElementChunk> m_pRoot;
};

// Reads an attribute as a boolean; false when it is missing or not "true"/"1"/"false"/"0".
bool ReadBoolAttribute(const Astrel3D::CElementChunk* pElement, const char* szName, bool* pValue);
