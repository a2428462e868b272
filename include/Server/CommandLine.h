// The command line: options matched case-insensitively, values taken from the next element.
#pragma once

#include <cstdint>
#include <string>

template<class T>
struct Optional
{
	T m_Value{};
	bool m_bSet = false;

	void Set(const T& value)
	{
		m_Value = value;
		m_bSet = true;
	}
};

struct tCommandLine
{
	std::string m_strConfigPath = "server.xml";
	bool m_bDumpDoc = false;
	bool m_bNoInput = false;
	Optional<bool> m_Multithreaded;
	Optional<int> m_Port;
	Optional<int> m_HTTPPort;
	Optional<int> m_RConPort;
	Optional<int> m_MaxPlayers;
	Optional<std::string> m_BindIP;
};

// Every element, the program name included, is examined in order; unknown ones are ignored.
tCommandLine ParseCommandLine(int argc, const char* const* argv);
