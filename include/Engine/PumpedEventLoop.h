// A locked queue of text lines handed from a producer thread to the main loop.
#pragma once

#include <string>
#include <vector>

#include "Engine/Threads.h"

namespace Astrel3D {

class CPumpedEventLoop
{
public:
	void Push(std::string strLine)
	{
		{
			CScopedLock lock(m_Lock);
			m_Waiting.push_back(std::move(strLine));
		}
		m_Signal.Signal();
	}

	// Moves every waiting line out in one step, so the producer is never held up by the consumer.
	std::vector<std::string> Take()
	{
		std::vector<std::string> lines;
		CScopedLock lock(m_Lock);
		lines.swap(m_Waiting);
		m_Signal.Reset();
		return lines;
	}

	void Clear()
	{
		CScopedLock lock(m_Lock);
		m_Waiting.clear();
		m_Signal.Reset();
	}

	Signalable& GetSignal() { return m_Signal; }

private:
	// A leaf lock between the input thread and the main loop: nothing is taken inside it.
	CLockable m_Lock;
	std::vector<std::string> m_Waiting;
	Signalable m_Signal;
};

}
