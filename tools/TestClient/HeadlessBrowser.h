// Headless Chromium driven through its DevTools protocol, to test the pages the server serves
// as an operator's browser shows them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "Network/WebConnection.h"

namespace TestClient {

class HeadlessBrowser : public Astrel3D::WebConnection
{
public:
	HeadlessBrowser();
	~HeadlessBrowser() override;

	// Starts chromium and connects to its page; false (with the reason) when it cannot.
	bool Launch(std::string* pError);
	bool Navigate(const std::string& strUrl);
	// The expression's value as text (JSON-decoded when it is a string); empty on failure.
	std::string Evaluate(const std::string& strExpression);
	// Writes a PNG of the page.
	bool Screenshot(const std::string& strPath);

	void OnTextMessage(Astrel3D::WebPeer pPeer, const std::string& strText) override;
	void OnPlayerConnect(Astrel3D::WebPeer) override { m_bOpen = true; }
	void OnPlayerDisconnect(Astrel3D::WebPeer) override { m_bOpen = false; }

	static std::string JsonString(const std::string& strText);

private:
	// Sends a command and waits for its answer; empty when none came.
	std::string Call(const std::string& strMethod, const std::string& strParams);

	pid_t m_Pid = -1;
	std::string m_strProfile;
	int m_iNextId = 1;
	bool m_bOpen = false;
	std::map<int, std::string> m_Answers;
};

}
