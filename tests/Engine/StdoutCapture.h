// Captures what the process prints on standard output, for tests of log lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Captures what the context prints on standard output.
class StdoutCapture
{
public:
	StdoutCapture()
	{
		fflush(stdout);
		m_pFile = tmpfile();
		m_iSaved = dup(STDOUT_FILENO);
		dup2(fileno(m_pFile), STDOUT_FILENO);
	}
	~StdoutCapture() { Finish(); }

	std::string Finish()
	{
		if (m_iSaved >= 0)
		{
			fflush(stdout);
			dup2(m_iSaved, STDOUT_FILENO);
			close(m_iSaved);
			m_iSaved = -1;
			rewind(m_pFile);
			char buffer[8192];
			size_t n;
			while ((n = fread(buffer, 1, sizeof(buffer), m_pFile)) > 0)
				m_strText.append(buffer, n);
			fclose(m_pFile);
		}
		return m_strText;
	}

private:
	FILE* m_pFile;
	int m_iSaved;
	std::string m_strText;
};
