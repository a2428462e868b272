// The named integer constants scripts see: registered by the server and read from the game's
// definition header, an enum-only C header parsed at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/AstrelStream.h"

namespace Astrel3D {

class CDefineHandlers
{
public:
	struct tIntDefine
	{
		std::string m_strName;
		bool m_bUnsigned;
		uint32_t m_uiValue;
		// What the constant belongs to, for the documentation.
		std::string m_strGroup;
	};

	// The group the constants defined from now on belong to (an enum's name for a header's).
	void SetGroup(const char* szGroup) { m_strGroup = szGroup ? szGroup : ""; }
	void Define(const char* szName, int32_t iValue) { m_Defines.push_back({szName, false, static_cast<uint32_t>(iValue), m_strGroup}); }
	void DefineUnsigned(const char* szName, uint32_t uiValue) { m_Defines.push_back({szName, true, uiValue, m_strGroup}); }
	// One signed constant per enumerator, in file order. A parse error is logged as
	// "FILE(LINE): MESSAGE" and ends the file; what came before it stays. False on an error.
	bool Process(Stream* pStream, const char* szFileName);
	bool Process(const char* pText, size_t length, const char* szFileName);

	const std::vector<tIntDefine>& GetDefines() const { return m_Defines; }
	// Forgets the constants defined after the first count (a failed module's).
	void Truncate(size_t count)
	{
		if (count < m_Defines.size())
			m_Defines.resize(count);
	}

private:
	std::vector<tIntDefine> m_Defines;
	std::string m_strGroup;
};

}
