// The game port. For now it opens the ENet host and refuses every peer: admission
// and packet dispatch are not built yet.
#pragma once

#include <cstdint>

struct _ENetHost;

namespace Astrel3D {

class CNetCompatibilityShim
{
public:
	CNetCompatibilityShim();
	~CNetCompatibilityShim();
	CNetCompatibilityShim(const CNetCompatibilityShim&) = delete;
	CNetCompatibilityShim& operator=(const CNetCompatibilityShim&) = delete;

	// Resolves the bind address (empty: all interfaces) and opens the UDP host.
	bool InitAsServer(uint16_t usPort, const char* szBindAddress, bool bMultithreaded);
	void Update();
	bool IsListening() const { return m_pHost != nullptr; }

private:
	_ENetHost* m_pHost = nullptr;
};

}
